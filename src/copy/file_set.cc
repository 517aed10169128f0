// SPDX-License-Identifier: MIT
#include "copy/file_set.h"

#include <cstdlib>

#include "copy/copy_options.h"
#include "copy/same_file.h"
#include "support/alloc.h"
#include "support/diagnostics.h"

namespace {

// Keeps sets of files in hash tables whose entries own a copy of the name beside the inode and
// device. Both sets share one notion of equality and differ only in their hash, which decides the
// spellings a lookup can find. A set that could not be created is null, and adding or looking up
// then does nothing.
constexpr size_t initial_set_size = 61;

const file_set_entry* as_entry(const void* p) {
  return static_cast<const file_set_entry*>(p);
}

size_t hash_by_name_and_inode(const void* entry, size_t n) {
  return file_set_hash(as_entry(entry), n);
}

size_t hash_by_inode(const void* entry, size_t n) {
  return static_cast<size_t>(as_entry(entry)->inode % n);
}

// Different spellings of one directory entry (d/f and d/./f) are equal,
// though hash_by_name_and_inode may put them in different buckets.
bool same_file_entry(const void* a, const void* b) {
  const file_set_entry* x = as_entry(a);
  const file_set_entry* y = as_entry(b);
  // Names are compared only once inode and device agree; hard links pass that test and are told
  // apart by name.
  return x->inode == y->inode && x->device == y->device &&
         same_directory_entry(x->name, y->name);
}

void free_entry(void* p) {
  free(static_cast<file_set_entry*>(p)->name);
  free(p);
}

}  // namespace

size_t name_hash(const char* text, size_t n) {
  uint32_t h = 0;
  for (const char* p = text; *p; p++) {
    // The signed step makes the hash the same where plain char is unsigned: byte 0xe9 counts as
    // -23 on every target.
    uint32_t byte = static_cast<uint32_t>(static_cast<signed char>(*p));
    h = ((h << 9) | (h >> 23)) + byte;
  }
  return h % n;
}

size_t file_set_hash(const file_set_entry* entry, size_t n) {
  // The name hash is already reduced modulo n here, so n enters twice: with n = 61, 7 | 0x33 gives
  // 55.
  uint64_t h = name_hash(entry->name, n);
  return static_cast<size_t>((h | entry->inode) % n);
}

void create_created_files_set(copy_options* options) {
  options->created_files =
      hash_table_create(initial_set_size, nullptr, hash_by_name_and_inode,
                        same_file_entry, free_entry);
}

void create_seen_sources_set(copy_options* options) {
  options->seen_sources = hash_table_create(
      initial_set_size, nullptr, hash_by_inode, same_file_entry, free_entry);
}

bool set_contains_file(const hash_table* set, const char* name,
                       const struct stat& status) {
  if (!set) return false;
  // The probe only lends the name; the table never keeps it.
  const file_set_entry probe = {const_cast<char*>(name), status.st_ino,
                                status.st_dev};
  return hash_table_lookup(set, &probe) != nullptr;
}

void set_add_file(hash_table* set, const char* name,
                  const struct stat* status) {
  if (!set) return;
  struct stat own_status;
  if (!status) {
    if (lstat(name, &own_status) != 0) return;
    status = &own_status;
  }
  auto* entry = static_cast<file_set_entry*>(alloc_or_die(sizeof(file_set_entry)));
  *entry = {dup_string_or_die(name), status->st_ino, status->st_dev};
  void* stored = hash_table_insert(set, entry);
  // Null means no memory, and must be told apart before the next test, which takes a different
  // pointer for an equal entry already stored and frees the new one.
  if (!stored) report_memory_exhausted();
  if (stored != entry) free_entry(entry);
}
