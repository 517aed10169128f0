// SPDX-License-Identifier: MIT
// Copying the data of one file into a regular destination, with holes where
// the sparse rule asks for them, and giving the open copy its attributes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "copy/copy_options.h"

class replacement;

// dest_perm_bits: the source's permission bits (mode & 0777); withheld_bits
// are kept off while the copy is written. *dest_absent_flag is read, and set
// when an existing destination had to be removed first. src_status is the
// source as examined before. With staging, the copy goes into a new file
// staged to replace dest_name and is left open there: the caller gives it
// its times, owner and permissions, and the destination itself is not
// touched. True when data (and, without staging, attributes) were copied;
// every failure has been reported.
[[nodiscard]]
bool copy_regular_file(const char* source_name, const char* dest_name,
                       const copy_options* options, mode_t dest_perm_bits,
                       mode_t withheld_bits, bool* dest_absent_flag,
                       const struct stat& src_status,
                       replacement* staging = nullptr);

// How one file's data is moved: the read size, the alignment of the buffer
// start, and whether all-zero blocks become holes.
struct buffer_plan {
  size_t alignment;
  size_t chunk_size;
  bool punch_holes;
};

// The plan for copying source (its open status) into dest, on a system with
// the given page size.
buffer_plan plan_buffer(const struct stat& source, const struct stat& dest,
                        sparse_choice sparse_mode, size_t page_size);

// A block size that suits both a and b: their least common multiple when it
// fits limit, else the smaller of limit and a (0 stands for unknown).
unsigned io_block_lcm(unsigned a, unsigned b, unsigned limit);

// Writes everything through write_retrying; a write of 0 bytes counts as
// ENOSPC. The number of bytes written.
size_t write_all(int descriptor, const char* buffer, size_t count);

// One write, repeated on EINTR, and with a count lowered to 2^31 - 8192 when
// the system refuses a larger one with EINVAL. -1 with errno set on failure.
ssize_t write_retrying(int descriptor, const char* buffer, size_t count);
