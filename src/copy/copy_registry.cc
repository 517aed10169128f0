// SPDX-License-Identifier: MIT
#include "copy/copy_registry.h"

#include <cstdlib>

#include "support/alloc.h"
#include "support/diagnostics.h"

// Keeps one table of entries keyed by inode and device, each owning a heap copy of its name.
// create_copy_registry must run before the other calls, which use the global table unchecked.
// Lookup and removal search with a stack probe whose null name is not read by the hash or the
// comparison. A returned name still belongs to its entry and dies with it.
hash_table* copy_registry = nullptr;

namespace {

constexpr size_t initial_registry_size = 103;

const copy_registry_entry* as_entry(const void* p) {
  return static_cast<const copy_registry_entry*>(p);
}

// The device is left out: inode 7 on two devices shares a bucket, and same_key tells the entries
// apart.
size_t hash_by_inode(const void* entry, size_t bucket_count) {
  return static_cast<size_t>(as_entry(entry)->inode % bucket_count);
}

bool same_key(const void* a, const void* b) {
  return as_entry(a)->inode == as_entry(b)->inode &&
         as_entry(a)->device == as_entry(b)->device;
}

void free_entry(void* p) {
  free(static_cast<copy_registry_entry*>(p)->name);
  free(p);
}

}  // namespace

void create_copy_registry() {
  copy_registry = hash_table_create(initial_registry_size, nullptr,
                                    hash_by_inode, same_key, free_entry);
  if (!copy_registry) report_memory_exhausted();
}

const char* registry_lookup(uint64_t inode, uint64_t device) {
  const copy_registry_entry probe = {inode, device, nullptr};
  const void* found = hash_table_lookup(copy_registry, &probe);
  return found ? as_entry(found)->name : nullptr;
}

const char* registry_record(const char* name, uint64_t inode,
                            uint64_t device) {
  auto* entry = static_cast<copy_registry_entry*>(
      alloc_or_die(sizeof(copy_registry_entry)));
  *entry = {inode, device, dup_string_or_die(name)};
  void* stored = hash_table_insert(copy_registry, entry);
  if (!stored) report_memory_exhausted();
  // Getting our own pointer back means the entry went in and the table now owns it; another
  // pointer is the earlier entry for this key, so the new one is freed.
  if (stored == entry) return nullptr;
  free_entry(entry);
  return as_entry(stored)->name;
}

void registry_forget(uint64_t inode, uint64_t device) {
  const copy_registry_entry probe = {inode, device, nullptr};
  if (void* removed = hash_table_remove(copy_registry, &probe))
    free_entry(removed);
}
