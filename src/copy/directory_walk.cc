// SPDX-License-Identifier: MIT
#include "copy/directory_walk.h"

#include <dirent.h>
#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "copy/copy_options.h"
#include "copy/entry_creation.h"
#include "support/alloc.h"
#include "support/diagnostics.h"
#include "support/file_names.h"
#include "support/quote.h"

namespace {

// A directory stream that is closed on every path; close() reports how the
// closing went where that matters.
class directory_stream {
 public:
  explicit directory_stream(const char* name) : dir_(opendir(name)) {}
  ~directory_stream() {
    if (dir_) closedir(dir_);
  }
  directory_stream(const directory_stream&) = delete;
  directory_stream& operator=(const directory_stream&) = delete;
  DIR* get() const { return dir_; }
  // The member is cleared before closedir(), so the destructor does not close the stream again,
  // even if the closing fails. Call it once, on an open stream.
  int close() {
    DIR* dir = dir_;
    dir_ = nullptr;
    return closedir(dir);
  }

 private:
  DIR* dir_;
};

// Must not be 0, or the doubling in make_room would never end.
constexpr size_t first_names_size = 512;

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Room for used + more bytes and one byte beyond, by doubling.
void make_room(owned_name& buffer, size_t& size, size_t used, size_t more) {
  // Strictly less, to keep a byte for the final null: with size 512 and used 500, 11 more fit, but
  // 12 more double the buffer to 1024.
  if (used + more < size) return;
  while (size <= used + more) {
    if (size > SIZE_MAX / 2) report_memory_exhausted();
    size *= 2;
  }
  buffer.reset(static_cast<char*>(realloc_or_die(buffer.release(), size)));
}

}  // namespace

// Inode numbers are unique only within a device, so both must match. An empty chain gives false.
bool found_in_enclosing_dirs(const struct stat& src_status,
                             const ancestor_link* enclosing_dirs) {
  for (const ancestor_link* a = enclosing_dirs; a; a = a->parent)
    if (a->inode == src_status.st_ino && a->device == src_status.st_dev)
      return true;
  return false;
}

// Names are packed with their nulls, and an empty name ends the list: "a" and "bc" give a, 0, b,
// c, 0, 0. An empty directory gives just the final null, while nullptr means failure, with errno
// set. The caller owns the buffer.
char* read_directory_names(const char* directory_name) {
  directory_stream dir(directory_name);
  if (!dir.get()) return nullptr;
  size_t size = first_names_size;
  owned_name names(static_cast<char*>(alloc_or_die(size)));
  size_t used = 0;
  int error;
  for (;;) {
    // readdir() returns null both at the end and on an error; only errno tells them apart.
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) {
      error = errno;
      break;
    }
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    const size_t length = strlen(entry->d_name) + 1;
    make_room(names, size, used, length);
    memcpy(names.get() + used, entry->d_name, length);
    used += length;
  }
  names.get()[used] = '\0';
  // An earlier read error is kept over a closing error.
  if (dir.close() != 0 && error == 0) error = errno;
  if (error != 0) {
    names.reset();
    errno = error;
    return nullptr;
  }
  return names.release();
}

// The names are all read and the stream closed before the first member is copied.
// *into_own_subtree is only ever set to true here, so the caller must initialise it.
bool copy_directory_contents(const char* source_name, const char* dest_name,
                             bool dest_absent, const struct stat& src_status,
                             const ancestor_link* enclosing_dirs,
                             const copy_options* options,
                             bool* into_own_subtree) {
  const owned_name names(read_directory_names(source_name));
  if (!names) {
    emit_diagnostic(0, errno, "cannot access %s", quote_name(source_name));
    return false;
  }
  // Below the top, links are followed only when they are followed always.
  copy_options member_options = *options;
  if (member_options.follow_links == FOLLOW_ARGUMENTS)
    member_options.follow_links = FOLLOW_NEVER;

  bool ok = true;
  for (const char* name = names.get(); *name; name += strlen(name) + 1) {
    const owned_name source(join_file_names(source_name, name));
    const owned_name dest(join_file_names(dest_name, name));
    // Read after every call, so copy_one_entry must set it even when it fails.
    bool member_into_own_subtree;
    // Unlike &&, this still copies the remaining members after a failure.
    ok &= copy_one_entry(source.get(), dest.get(), dest_absent,
                         src_status.st_dev, enclosing_dirs, &member_options,
                         false, &member_into_own_subtree, nullptr);
    if (member_into_own_subtree) *into_own_subtree = true;
  }
  return ok;
}
