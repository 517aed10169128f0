// SPDX-License-Identifier: MIT
#include "copy/copy_registry.h"

#include "copy/file_record.h"
#include "support/diagnostics.h"

// Keeps one table of entries keyed by inode and device, each owning a heap copy of its name.
// create_copy_registry must run before the other calls, which use the global table unchecked.
// Lookup and removal search with a stack probe whose null name is not read by the hash or the
// comparison. A returned name still belongs to its entry and dies with it.
hash_table* copy_registry = nullptr;

namespace {

constexpr size_t initial_registry_size = 103;

}  // namespace

void create_copy_registry() {
  copy_registry =
      hash_table_create_of<file_record, hash_by_inode, same_inode_and_device,
                           free_file_record>(initial_registry_size);
  if (!copy_registry) report_memory_exhausted();
}

const char* registry_lookup(uint64_t inode, uint64_t device) {
  const file_record probe = {inode, device, nullptr};
  const void* found = hash_table_lookup(copy_registry, &probe);
  return found ? static_cast<const file_record*>(found)->name : nullptr;
}

const char* registry_record(const char* name, uint64_t inode,
                            uint64_t device) {
  const file_record* earlier =
      add_file_record(copy_registry, name, inode, device);
  return earlier ? earlier->name : nullptr;
}

void registry_forget(uint64_t inode, uint64_t device) {
  const file_record probe = {inode, device, nullptr};
  if (void* removed = hash_table_remove(copy_registry, &probe))
    free_file_record(static_cast<file_record*>(removed));
}
