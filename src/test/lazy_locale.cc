/*
 * Switches the process to the environment's locale when a blank test or a name to quote first
 * depends on it.
 */
#include "test/lazy_locale.h"

#include <cctype>
#include <cerrno>
#include <clocale>

#include "support/quote.h"

namespace {

bool locale_in_use = false;

}  // namespace

void use_environment_locale() {
  if (locale_in_use) return;
  // Set whatever setlocale returns, so a locale that cannot be loaded is not tried again.
  locale_in_use = true;
  const int saved_errno = errno;  // callers may be about to report it
  setlocale(LC_ALL, "");
  errno = saved_errno;
}

bool environment_locale_in_use() { return locale_in_use; }

bool is_locale_blank(unsigned char c) {
  if (c == ' ') return true;
  if (c == '\0' || c == '+' || c == '-' || (c >= '0' && c <= '9'))
    return false;
  use_environment_locale();
  return isblank(c) != 0;
}

const char* quote_in_locale(const char* name) {
  use_environment_locale();
  return quote_name(name);
}
