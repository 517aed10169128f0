// SPDX-License-Identifier: MIT
#include "copy/same_file.h"

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "copy/copy_options.h"
#include "support/alloc.h"
#include "support/diagnostics.h"
#include "support/file_names.h"

namespace {

bool is_symlink(const struct stat& status) { return S_ISLNK(status.st_mode); }

// The status of what the name leads to: the entry itself unless it is a
// symbolic link. False when the link's target cannot be examined.
bool followed_status(const char* name, const struct stat& entry,
                     struct stat* buffer, const struct stat** result) {
  *result = &entry;
  if (!is_symlink(entry)) return true;
  if (stat(name, buffer) != 0) return false;
  *result = buffer;
  return true;
}

// Unlike the copy engine's other checks, a directory part that cannot be
// examined leaves nothing sensible to decide, so the process ends here.
struct stat directory_status(const char* directory) {
  struct stat status {};
  if (stat(directory, &status) != 0) emit_diagnostic(1, errno, "%s", directory);
  return status;
}

// The kernel's own limit on the links of one lookup.
constexpr int max_link_steps = 40;

// The first buffer holds a target of the examined size and its zero byte;
// a hint beyond this is not trusted with an allocation of its own.
constexpr size_t largest_first_buffer = 1025;

constexpr size_t largest_doubled_size = (size_t{1} << 30) - 1;
constexpr size_t largest_buffer = (size_t{1} << 31) - 1;

}  // namespace

char* read_link_target(const char* name, off_t size_hint) {
  size_t size = size_hint >= 0 && size_hint < off_t{largest_first_buffer}
                    ? static_cast<size_t>(size_hint) + 1
                    : largest_first_buffer;
  for (;;) {
    char* buffer = static_cast<char*>(alloc_or_die(size));
    const ssize_t length = readlink(name, buffer, size);
    if (length < 0 && errno != ERANGE) {
      const int error = errno;
      free(buffer);
      errno = error;
      return nullptr;
    }
    // A full buffer may have cut the target short: try a larger one.
    if (static_cast<size_t>(length) < size) {
      buffer[length] = '\0';
      return buffer;
    }
    free(buffer);
    if (size <= largest_doubled_size)
      size *= 2;
    else if (size <= largest_buffer - 1)
      size = largest_buffer;
    else
      report_memory_exhausted();
  }
}

bool link_chain_reaches(const char* name, const char* dest_name) {
  owned_name current(dup_string_or_die(name));
  for (int step = 0;; ++step) {
    // Only a name that exists is compared, so that the directory part that
    // same_directory_entry examines is known to exist too.
    struct stat status;
    if (lstat(current.get(), &status) != 0) return false;
    if (same_directory_entry(current.get(), dest_name)) return true;
    if (!is_symlink(status) || step == max_link_steps) return false;
    owned_name target(read_link_target(current.get(), status.st_size));
    if (!target) return false;
    if (target.get()[0] == '/') {
      current = std::move(target);
    } else {
      owned_name directory(directory_part(current.get()));
      current.reset(join_file_names(directory.get(), target.get()));
    }
  }
}

namespace {

// The entries that the names themselves are, not what links lead to.
struct entry_pair {
  const struct stat* src;
  const struct stat* dst;
  bool same;  // one inode
};

// What the names' own entries settle, whichever way links are followed:
// whether the copy may go on, or nothing yet.
std::optional<bool> settled_by_entries(const char* source_name,
                                       const char* dest_name,
                                       const entry_pair& entries,
                                       const copy_options* options,
                                       bool* done_already,
                                       bool* remove_source) {
  // A backup moves the destination away first, which is harmless unless it
  // is the source's own entry, or the file a source link leads to.
  if (options->backup_type != disabled_backups) {
    if (entries.same) return !same_directory_entry(source_name, dest_name);
    return !(!options->move_mode && options->follow_links != FOLLOW_NEVER &&
             is_symlink(*entries.src) && !is_symlink(*entries.dst));
  }

  // The destination's entry goes before anything is written: only its
  // being the very entry of the source can hurt.
  if (options->move_mode || options->remove_dest_first) {
    if (is_symlink(*entries.dst)) return true;  // the link goes, not its target
    if (entries.same && entries.dst->st_nlink > 1 &&
        !same_directory_entry(source_name, dest_name)) {
      if (options->move_mode) {
        *remove_source = true;
        *done_already = true;
      }
      return true;
    }
  }

  if (!is_symlink(*entries.src) && !is_symlink(*entries.dst)) {
    if (!same_inode(*entries.src, *entries.dst)) return true;
    if (options->hard_link) {
      *done_already = true;
      return true;
    }
  }
  return std::nullopt;
}

// Links not followed: the statuses are the names' own entries. Two links
// are one only as one directory entry; otherwise a link may still lead to
// the other name's file.
bool may_copy_links_themselves(const char* source_name,
                               const struct stat& src_status,
                               const char* dest_name,
                               const struct stat& dst_status,
                               const copy_options* options,
                               bool* done_already, bool* remove_source) {
  if (is_symlink(src_status) && is_symlink(dst_status))
    return !same_directory_entry(source_name, dest_name);
  const entry_pair entries = {&src_status, &dst_status,
                              same_inode(src_status, dst_status)};
  const std::optional<bool> settled =
      settled_by_entries(source_name, dest_name, entries, options,
                         done_already, remove_source);
  if (settled.has_value()) return *settled;

  struct stat src_target, dst_target;
  const struct stat* s;
  const struct stat* d;
  if (!followed_status(source_name, src_status, &src_target, &s)) return true;
  if (!followed_status(dest_name, dst_status, &dst_target, &d)) return true;
  if (!same_inode(*s, *d)) return true;
  if (options->hard_link) {
    *done_already = true;
    return true;
  }
  return false;
}

// Links followed, and the names lead to one file: their own entries decide.
bool may_copy_through_links(const char* source_name, const char* dest_name,
                            const copy_options* options, bool* done_already,
                            bool* remove_source) {
  // A name that cannot be examined is taken for a different file; the
  // next system call will report the real trouble.
  struct stat src_lstat, dst_lstat;
  if (lstat(dest_name, &dst_lstat) != 0) return true;
  if (lstat(source_name, &src_lstat) != 0) return true;
  // Removing the destination link is harmless unless the source's own
  // chain of links passes through it: the source would then dangle.
  if (is_symlink(src_lstat) && is_symlink(dst_lstat) &&
      options->remove_dest_first)
    return !link_chain_reaches(source_name, dest_name);
  const entry_pair entries = {&src_lstat, &dst_lstat,
                              same_inode(src_lstat, dst_lstat)};
  return settled_by_entries(source_name, dest_name, entries, options,
                            done_already, remove_source)
      .value_or(false);
}

}  // namespace

bool may_copy_onto(const char* source_name, const struct stat& src_status,
                   const char* dest_name, const struct stat& dst_status,
                   const copy_options* options, bool* done_already,
                   bool* remove_source) {
  const bool inode_same = same_inode(src_status, dst_status);
  *done_already = false;
  *remove_source = false;

  if (inode_same && options->hard_link) {
    *done_already = true;
    return true;
  }
  if (options->follow_links == FOLLOW_NEVER)
    return may_copy_links_themselves(source_name, src_status, dest_name,
                                     dst_status, options, done_already,
                                     remove_source);
  // Names that lead to different files can always be copied one onto the
  // other.
  if (!inode_same) return true;
  return may_copy_through_links(source_name, dest_name, options, done_already,
                                remove_source);
}

bool same_directory_entry(const char* name_a, const char* name_b) {
  const char* base_a = final_component(name_a);
  const char* base_b = final_component(name_b);
  const size_t length_a = component_length(base_a);
  const size_t length_b = component_length(base_b);
  if (length_a != length_b || memcmp(base_a, base_b, length_a) != 0)
    return false;

  const owned_name directory_a(directory_part(name_a));
  const owned_name directory_b(directory_part(name_b));
  const struct stat status_a = directory_status(directory_a.get());
  const struct stat status_b = directory_status(directory_b.get());
  return same_inode(status_a, status_b);
}
