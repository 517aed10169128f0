// SPDX-License-Identifier: MIT
// Matching a command-line word against a table of names: an exact name, or
// a prefix of names that all stand for the same value.
#pragma once

#include <cstddef>

// Called after a bad word has been reported; it must end the process.
using argument_failure_hook = void (*)();

// The index of the name that arg selects, -1 when it selects none, -2 when
// it is ambiguous. names ends with a null entry; values, when given, holds
// one value of value_size bytes per name, and prefixes of names with equal
// values are not ambiguous.
ptrdiff_t match_argument(const char* arg, const char* const* names,
                         const void* values, size_t value_size);

// "invalid argument" (result -1) or "ambiguous argument" (-2) for arg in
// context, as a diagnostic that does not exit.
void report_bad_argument(const char* context, const char* arg,
                         ptrdiff_t result);

// "Valid arguments are:" and the names on standard error; a name whose value
// differs from that of the one opening the line starts a new line (without
// values, every name does).
void list_valid_arguments(const char* const* names, const void* values,
                          size_t value_size);

// match_argument, or the report, the list and failure_hook.
ptrdiff_t match_argument_or_fail(const char* context, const char* arg,
                                 const char* const* names, const void* values,
                                 size_t value_size,
                                 argument_failure_hook failure_hook);
