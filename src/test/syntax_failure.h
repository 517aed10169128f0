// How `test` ends on an invalid expression: one line on standard error and
// status 2, which no true or false result can be confused with.
#pragma once

// "PROGRAM: MESSAGE\n" on standard error, then exit with status 2.
[[noreturn]] void syntax_failure(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Always names the last word of the command line, wherever the word that
// should have followed was missing.
[[noreturn]] void missing_argument_failure();
