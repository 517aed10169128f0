// SPDX-License-Identifier: MIT
// Allocation that either succeeds or ends the process with "memory
// exhausted". Blocks belong to the caller, who frees them with free().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

void* alloc_or_die(size_t n);
void* realloc_or_die(void* p, size_t n);
// count * size, refused as exhausted memory when the product would not fit
// in size_t; size is at least 1.
void* alloc_array_or_die(size_t count, size_t size);
void* realloc_array_or_die(void* p, size_t count, size_t size);
void* dup_bytes_or_die(const void* p, size_t n);
char* dup_string_or_die(const char* s);

// Owns a name or buffer that a routine handed to its caller.
struct free_deleter {
  void operator()(void* p) const { free(p); }
};
using owned_name = std::unique_ptr<char, free_deleter>;
