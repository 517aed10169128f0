// SPDX-License-Identifier: MIT
#include "support/alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.h"

namespace {

// Wraps malloc and realloc so that a refused request ends the process instead of returning null.
// The array forms first compare count with SIZE_MAX / size, so size must not be 0.
void check_product(size_t count, size_t size) {
  if (count > SIZE_MAX / size) report_memory_exhausted();
}

}  // namespace

void* alloc_or_die(size_t n) {
  void* p = malloc(n);
  if (!p && n != 0) report_memory_exhausted();
  return p;
}

void* realloc_or_die(void* p, size_t n) {
  void* q = realloc(p, n);
  // realloc to 0 bytes may free p and return null, which is passed on as success.
  if (!q && n != 0) report_memory_exhausted();
  return q;
}

void* alloc_array_or_die(size_t count, size_t size) {
  check_product(count, size);
  return alloc_or_die(count * size);
}

void* realloc_array_or_die(void* p, size_t count, size_t size) {
  check_product(count, size);
  return realloc_or_die(p, count * size);
}

void* dup_bytes_or_die(const void* p, size_t n) {
  void* copy = alloc_or_die(n);
  if (n != 0) memcpy(copy, p, n);
  return copy;
}

char* dup_string_or_die(const char* s) {
  return static_cast<char*>(dup_bytes_or_die(s, strlen(s) + 1));
}
