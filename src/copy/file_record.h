// SPDX-License-Identifier: MIT
// A file that the engine met, as its tables keep it: the inode and device
// that identify it, and the name it went by. The registry of copied
// sources and the sets of created and seen files store these, with the
// callbacks below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "copy/hash_table.h"

struct file_record {
  uint64_t inode;
  uint64_t device;
  char* name;  // owned
};

// The inode modulo the bucket count.
size_t hash_by_inode(const file_record* record, size_t bucket_count);

// Equal inode and equal device.
bool same_inode_and_device(const file_record* a, const file_record* b);

// Frees the name, then the record.
void free_file_record(file_record* record);

// Stores a new record of (a copy of name, inode, device) in table, unless
// the table holds an equal one: that one is returned, and the table is as
// it was. Null when the new record was stored. Ends the process as out of
// memory when it cannot be stored.
const file_record* add_file_record(hash_table* table, const char* name,
                                   uint64_t inode, uint64_t device);
