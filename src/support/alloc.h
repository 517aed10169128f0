// Allocation that either succeeds or ends the process with "memory
// exhausted". Blocks belong to the caller, who frees them with free().
#pragma once

#include <cstddef>

void* alloc_or_die(size_t n);
void* realloc_or_die(void* p, size_t n);
// count * size, refused as exhausted memory when the product would not fit
// in size_t; size is at least 1.
void* alloc_array_or_die(size_t count, size_t size);
void* realloc_array_or_die(void* p, size_t count, size_t size);
void* dup_bytes_or_die(const void* p, size_t n);
char* dup_string_or_die(const char* s);
