#include "support/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* program_name = "";
int exit_failure_status = 1;
void (*before_diagnostic)() = nullptr;

void write_diagnostic_v(int errnum, const char* format, va_list values) {
  if (before_diagnostic) before_diagnostic();
  fprintf(stderr, "%s: ", program_name);
  vfprintf(stderr, format, values);
  if (errnum != 0) fprintf(stderr, ": %s", strerror(errnum));
  putc('\n', stderr);
  fflush(stderr);
}

void write_diagnostic(int errnum, const char* format, ...) {
  va_list values;
  va_start(values, format);
  write_diagnostic_v(errnum, format, values);
  va_end(values);
}

void emit_diagnostic(int status, int errnum, const char* format, ...) {
  fflush(stdout);  // earlier normal output comes before the diagnostic
  va_list values;
  va_start(values, format);
  write_diagnostic_v(errnum, format, values);
  va_end(values);
  if (status != 0) exit(status);
}

void report_memory_exhausted() {
  emit_diagnostic(exit_failure_status, 0, "%s", "memory exhausted");
  abort();  // exit_failure_status is never 0; this only satisfies [[noreturn]]
}
