// SPDX-License-Identifier: MIT
#include "install/argmatch.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "support/diagnostics.h"
#include "support/quote.h"

namespace {

const void* value_at(const void* values, size_t value_size, size_t index) {
  return static_cast<const char*>(values) + index * value_size;
}

bool same_value(const void* values, size_t value_size, size_t a, size_t b) {
  return memcmp(value_at(values, value_size, a),
                value_at(values, value_size, b), value_size) == 0;
}

}  // namespace

ptrdiff_t match_argument(const char* arg, const char* const* names,
                         const void* values, size_t value_size) {
  size_t length = strlen(arg);
  ptrdiff_t found = -1;
  bool ambiguous = false;
  for (size_t i = 0; names[i] != nullptr; ++i) {
    if (strncmp(names[i], arg, length) != 0) continue;
    if (strlen(names[i]) == length) return static_cast<ptrdiff_t>(i);
    if (found == -1) {
      found = static_cast<ptrdiff_t>(i);
    } else if (values == nullptr ||
               !same_value(values, value_size, static_cast<size_t>(found), i)) {
      ambiguous = true;
    }
  }
  return ambiguous ? -2 : found;
}

void report_bad_argument(const char* context, const char* arg,
                         ptrdiff_t result) {
  const char* quoted_arg = quote_name_in_slot(0, arg);
  const char* quoted_context = quote_name_in_slot(1, context);
  if (result == -1)
    emit_diagnostic(0, 0, "invalid argument %s for %s", quoted_arg,
                    quoted_context);
  else
    emit_diagnostic(0, 0, "ambiguous argument %s for %s", quoted_arg,
                    quoted_context);
}

void list_valid_arguments(const char* const* names, const void* values,
                          size_t value_size) {
  fputs("Valid arguments are:", stderr);
  size_t line_start = 0;
  for (size_t i = 0; names[i] != nullptr; ++i) {
    if (i == 0 || values == nullptr ||
        !same_value(values, value_size, line_start, i)) {
      fprintf(stderr, "\n  - `%s'", names[i]);
      line_start = i;
    } else {
      fprintf(stderr, ", `%s'", names[i]);
    }
  }
  putc('\n', stderr);
}

ptrdiff_t match_argument_or_fail(const char* context, const char* arg,
                                 const char* const* names, const void* values,
                                 size_t value_size,
                                 argument_failure_hook failure_hook) {
  ptrdiff_t result = match_argument(arg, names, values, value_size);
  if (result >= 0) return result;
  report_bad_argument(context, arg, result);
  list_valid_arguments(names, values, value_size);
  failure_hook();
  assert(!"the argument failure hook returned");
  return result;
}
