// SPDX-License-Identifier: MIT
/* Linked into every executable of the sanitizer build: a failed allocation
   must come back as a null pointer, so the programs' own "memory exhausted"
   path is what the tests see. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "allocator_may_return_null=1"; }
