// SPDX-License-Identifier: MIT
#include "copy/file_record.h"

#include <cstdlib>

#include "support/alloc.h"
#include "support/diagnostics.h"

size_t hash_by_inode(const file_record* record, size_t bucket_count) {
  return static_cast<size_t>(record->inode % bucket_count);
}

bool same_inode_and_device(const file_record* a, const file_record* b) {
  return a->inode == b->inode && a->device == b->device;
}

void free_file_record(file_record* record) {
  free(record->name);
  free(record);
}

const file_record* add_file_record(hash_table* table, const char* name,
                                   uint64_t inode, uint64_t device) {
  auto* record = static_cast<file_record*>(alloc_or_die(sizeof(file_record)));
  *record = {inode, device, dup_string_or_die(name)};
  void* stored = hash_table_insert(table, record);
  if (!stored) report_memory_exhausted();
  if (stored == record) return nullptr;
  free_file_record(record);
  return static_cast<const file_record*>(stored);
}
