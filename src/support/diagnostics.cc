// SPDX-License-Identifier: MIT
#include "support/diagnostics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* program_name = "";
int exit_failure_status = 1;
void (*before_diagnostic)() = nullptr;

namespace {

// Room for nearly every line; a longer one (long names) goes to the heap.
constexpr size_t line_room = 1024;
char line_buffer[line_room + 1];  // and vsnprintf's terminating zero

// "PROGRAM: MESSAGE[: ERROR TEXT]\n" into buffer, which holds room bytes
// and one more for a terminating zero; as much as fits. Returns the whole
// line's length.
__attribute__((format(printf, 4, 0))) size_t format_line(
    char* buffer, size_t room, const char* error_text, const char* format,
    va_list values) {
  size_t length = 0;
  auto put = [&](const char* text, size_t size) {
    if (length < room)
      memcpy(buffer + length, text, std::min(size, room - length));
    length += size;
  };
  put(program_name, strlen(program_name));
  put(": ", 2);
  const int message = length < room
                          ? vsnprintf(buffer + length, room - length + 1,
                                      format, values)
                          : vsnprintf(nullptr, 0, format, values);
  if (message > 0) length += static_cast<size_t>(message);
  if (error_text) {
    put(": ", 2);
    put(error_text, strlen(error_text));
  }
  put("\n", 1);
  return length;
}

}  // namespace

// The line is formatted first and handed to standard error in one write:
// formatting straight onto the unbuffered stream would cost the C library an
// 8 KiB staging area on the stack, more than a small stack limit leaves,
// and one write keeps the line whole beside other writers.
void write_diagnostic_v(int errnum, const char* format, va_list values) {
  if (before_diagnostic) before_diagnostic();
  const char* error_text = errnum != 0 ? strerror(errnum) : nullptr;
  va_list again;
  va_copy(again, values);
  const size_t length =
      format_line(line_buffer, line_room, error_text, format, values);
  if (length <= line_room) {
    fwrite(line_buffer, 1, length, stderr);
  } else if (char* line = static_cast<char*>(malloc(length + 1))) {
    format_line(line, length, error_text, format, again);
    fwrite(line, 1, length, stderr);
    free(line);
  } else {  // no memory for a long line: piece by piece
    fprintf(stderr, "%s: ", program_name);
    vfprintf(stderr, format, again);
    if (error_text) fprintf(stderr, ": %s", error_text);
    putc('\n', stderr);
  }
  va_end(again);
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

// Without formatting, the locale or the heap: little memory may be left,
// of the stack too, where a too deep recursion is reported.
void report_memory_exhausted() {
  fflush(stdout);  // earlier normal output comes before the diagnostic
  static constexpr char message[] = ": memory exhausted\n";
  constexpr size_t message_length = sizeof message - 1;
  const size_t name_length = strlen(program_name);
  if (name_length <= line_room - message_length) {
    memcpy(line_buffer, program_name, name_length);
    memcpy(line_buffer + name_length, message, message_length);
    fwrite(line_buffer, 1, name_length + message_length, stderr);
  } else {
    fputs(program_name, stderr);
    fputs(message, stderr);
  }
  fflush(stderr);
  exit(exit_failure_status);
}
