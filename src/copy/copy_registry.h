// SPDX-License-Identifier: MIT
// The process-wide registry of copied source inodes: for each (inode,
// device) the destination name under which it was first copied. It turns
// later names of one source inode into hard links and finds a directory
// copied into itself.
#pragma once

#include <cstdint>

#include "copy/hash_table.h"

// Its entries are file records (copy/file_record.h), keyed by inode and
// device. Created once before the first copy and kept to the end of the
// process.
extern hash_table* copy_registry;

void create_copy_registry();

// The destination name recorded for the inode, or null.
const char* registry_lookup(uint64_t inode, uint64_t device);

// Null when a new entry was made; otherwise the name recorded earlier, and
// the registry is left as it was.
const char* registry_record(const char* name, uint64_t inode, uint64_t device);

// Drops the entry of a source whose copy failed; no effect when absent.
void registry_forget(uint64_t inode, uint64_t device);
