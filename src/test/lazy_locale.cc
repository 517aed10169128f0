#include "test/lazy_locale.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>

#include "support/diagnostics.h"
#include "support/quote.h"
#include "support/standard_streams.h"

namespace {

bool locale_in_use = false;

}  // namespace

void use_environment_locale() {
  if (locale_in_use) return;
  locale_in_use = true;
  const int saved_errno = errno;  // callers may be about to report it
  setlocale(LC_ALL, "");
  errno = saved_errno;
}

bool environment_locale_in_use() { return locale_in_use; }

bool is_locale_blank(unsigned char c) {
  if (c == ' ' || c == '\t') return true;
  if (c == '\0' || c == '+' || c == '-' || (c >= '0' && c <= '9'))
    return false;
  use_environment_locale();
  return isblank(c) != 0;
}

const char* quote_in_locale(const char* name) {
  use_environment_locale();
  return quote_name(name);
}

void close_standard_streams_in_locale() {
  if (finish_stream(stdout) != 0) {
    use_environment_locale();  // the error's text may be translated
    write_diagnostic(errno, "%s", "write error");
    _exit(exit_failure_status);
  }
  if (finish_stream(stderr) != 0) _exit(exit_failure_status);
}
