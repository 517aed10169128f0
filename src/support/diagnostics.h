// SPDX-License-Identifier: MIT
// The one format for telling the user that something failed:
// "PROGRAM: MESSAGE[: SYSTEM ERROR TEXT]\n" on standard error.
#pragma once

#include <cstdarg>

// Argument zero exactly as the process received it; set first thing in main.
extern const char* program_name;

// The status with which the shared routines end the process on failure:
// 1 by default; `test` makes it 2, since 1 means "false" there.
extern int exit_failure_status;

// When set, runs before any diagnostic is written: a program that sets its
// locale late uses it to have the locale in place for the system's texts.
extern void (*before_diagnostic)();

// Flushes standard output, writes the diagnostic (with ": " and the text for
// errnum when errnum is not 0), and exits with status unless it is 0.
void emit_diagnostic(int status, int errnum, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes the diagnostic line without touching standard output first; for
// use once standard output may already be closed.
void write_diagnostic(int errnum, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same with the format's values in a va_list, for a program's own
// reporting routine that ends in this format.
void write_diagnostic_v(int errnum, const char* format, va_list values)
    __attribute__((format(printf, 2, 0)));

// "memory exhausted", then exit with exit_failure_status.
[[noreturn]] void report_memory_exhausted();
