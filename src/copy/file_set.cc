// SPDX-License-Identifier: MIT
#include "copy/file_set.h"

#include <cstdint>

#include "copy/copy_options.h"
#include "copy/file_record.h"
#include "copy/same_file.h"

namespace {

// Keeps sets of files in hash tables whose entries own a copy of the name beside the inode and
// device. Both sets share one notion of equality and differ only in their hash, which decides the
// spellings a lookup can find. A set that could not be created is null, and adding or looking up
// then does nothing.
constexpr size_t initial_set_size = 61;

// Different spellings of one directory entry (d/f and d/./f) are equal,
// though file_set_hash may put them in different buckets.
bool same_file_entry(const file_record* x, const file_record* y) {
  return same_inode_and_device(x, y) && same_directory_entry(x->name, y->name);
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

size_t file_set_hash(const file_record* entry, size_t n) {
  uint64_t h = name_hash(entry->name, n);
  return static_cast<size_t>((h | entry->inode) % n);
}

void create_created_files_set(copy_options* options) {
  options->created_files =
      hash_table_create_of<file_record, file_set_hash, same_file_entry,
                           free_file_record>(initial_set_size);
}

void create_seen_sources_set(copy_options* options) {
  options->seen_sources =
      hash_table_create_of<file_record, hash_by_inode, same_file_entry,
                           free_file_record>(initial_set_size);
}

bool set_contains_file(const hash_table* set, const char* name,
                       const struct stat& status) {
  if (!set) return false;
  // The probe only lends the name; the table never keeps it.
  const file_record probe = {status.st_ino, status.st_dev,
                             const_cast<char*>(name)};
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
  // An equal entry held already stays as it is.
  add_file_record(set, name, status->st_ino, status->st_dev);
}
