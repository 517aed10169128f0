/*
 * Prints a one-line diagnostic on standard error and ends the process with status 2; a missing
 * argument is reported through the same routine.
 */
#include "test/syntax_failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "support/diagnostics.h"
#include "test/lazy_locale.h"
#include "test/parser_state.h"

namespace {

constexpr int syntax_error_status = 2;

}  // namespace

void syntax_failure(const char* format, ...) {
  // Standard output is left alone: nothing is ever written there.
  fprintf(stderr, "%s: ", program_name);
  va_list values;
  va_start(values, format);
  vfprintf(stderr, format, values);
  va_end(values);
  putc('\n', stderr);
  fflush(stderr);
  // exit rather than _exit, so functions registered with atexit still run.
  exit(syntax_error_status);
}

void missing_argument_failure() {
  syntax_failure("missing argument after %s",
                 quote_in_locale(arg_vector[arg_count - 1]));
}
