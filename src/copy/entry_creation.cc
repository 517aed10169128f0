// SPDX-License-Identifier: MIT
#include "copy/entry_creation.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "copy/copy_options.h"
#include "copy/copy_registry.h"
#include "copy/directory_walk.h"
#include "copy/permissions.h"
#include "copy/regular_copy.h"
#include "copy/same_file.h"
#include "support/alloc.h"
#include "support/diagnostics.h"
#include "support/file_names.h"
#include "support/quote.h"

namespace {

// Creates one destination object, with the kind chosen from the source's file type and the link
// options. Control enters at create_destination_object, which hands the shared entry_state to one
// helper; the helper reports its own failure and leaves flags there that steer the later attribute
// step. Directories recurse: the cycle check comes first, then the directory is made, and only
// then are its members copied with this directory added to the ancestor list.
constexpr mode_t owner_bits = S_IRWXU;

// A new directory, or an existing one reused as it is.
[[nodiscard]]
bool make_directory(entry_state& e) {
  if (!e.dest_absent && S_ISDIR(e.dst_status.st_mode)) return true;
  // Withheld bits are missing from the start, not removed later: a planned 0777 with 077 withheld
  // is created as 0700, and the umask may take away more.
  if (mkdir(e.dest_name, e.target_mode_bits & ~e.withheld_bits) != 0) {
    emit_diagnostic(0, errno, "cannot create directory %s",
                    quote_name(e.dest_name));
    return false;
  }
  // The status is read back because the umask may have changed the mode and because the new inode
  // and device are needed for the registry.
  if (lstat(e.dest_name, &e.dst_status) != 0) {
    emit_diagnostic(0, errno, "cannot stat %s", quote_name(e.dest_name));
    return false;
  }
  // The members must go in even when the planned mode keeps the owner out;
  // the attribute step sets the planned mode afterwards.
  const mode_t mode = e.dst_status.st_mode;
  // A directory made as 0555 is saved as that mode and opened up to 0755 for the time of the copy;
  // the mask 07777 drops the file type bits that st_mode carries.
  if ((mode & owner_bits) != owner_bits) {
    e.saved_dst_mode = mode;
    e.fix_mode_at_end = true;
    if (chmod(e.dest_name, (mode | owner_bits) & 07777) != 0) {
      emit_diagnostic(0, errno, "setting permissions for %s",
                      quote_name(e.dest_name));
      return false;
    }
  }
  // A source directory met later under this inode is the copy itself.
  registry_record(e.dest_name, e.dst_status.st_ino, e.dst_status.st_dev);
  if (e.options->print_actions)
    print_action(e.source_name, e.dest_name, nullptr);
  return true;
}

creation_result copy_directory(entry_state& e) {
  // The list does not hold this directory yet, or it would match itself. Checking before
  // make_directory means a cycle leaves no new directory behind.
  if (found_in_enclosing_dirs(e.src_status, e.enclosing_dirs)) {
    emit_diagnostic(0, 0, "cannot copy cyclic symbolic link %s",
                    quote_name(e.source_name));
    return CREATION_FAILED;
  }
  // This node lives in the current stack frame, which outlasts the recursive copying of the
  // members that point to it.
  const ancestor_link self = {e.enclosing_dirs, e.src_status.st_ino,
                              e.src_status.st_dev};
  if (!make_directory(e)) return CREATION_FAILED;
  // The test follows make_directory, so a mount point below the top level still gets its
  // directory, but none of its members.
  if (e.options->stay_on_file_system && e.parent_device != 0 &&
      e.src_status.st_dev != e.parent_device)
    return CREATION_FINISHED;
  if (!copy_directory_contents(e.source_name, e.dest_name, e.dest_absent,
                               e.src_status, &self, e.options,
                               e.into_own_subtree))
    e.entry_ok = false;
  // A failed member clears entry_ok only; the directory itself still goes on to its attributes.
  return CREATION_DONE;
}

// A relative target resolves against the link's directory, so it names the
// source only when that directory is the current one.
bool relative_link_allowed(const char* dest_name) {
  const owned_name directory(directory_part(dest_name));
  if (strcmp(directory.get(), ".") == 0) return true;
  struct stat here, there;
  if (stat(".", &here) != 0 || stat(directory.get(), &there) != 0) return true;
  return same_inode(here, there);
}

creation_result make_symbolic_link(entry_state& e) {
  e.keep_metadata = false;
  if (e.source_name[0] != '/' && !relative_link_allowed(e.dest_name)) {
    emit_diagnostic(0, 0,
                    "%s: can make relative symbolic links only in current "
                    "directory",
                    quote_name(e.dest_name));
    return CREATION_FAILED;
  }
  if (symlink(e.source_name, e.dest_name) != 0) {
    emit_diagnostic(0, errno, "cannot create symbolic link %s to %s",
                    quote_name_in_slot(0, e.dest_name),
                    quote_name_in_slot(1, e.source_name));
    return CREATION_FAILED;
  }
  return CREATION_DONE;
}

// Both names share one inode afterwards, so the source's attributes are already there and the
// attribute step has nothing to add.
creation_result make_hard_link(entry_state& e) {
  e.keep_metadata = false;
  if (link(e.source_name, e.dest_name) != 0) {
    emit_diagnostic(0, errno, "cannot create link %s", quote_name(e.dest_name));
    return CREATION_FAILED;
  }
  return CREATION_DONE;
}

creation_result copy_data(entry_state& e) {
  e.data_copied = true;
  // Only the permission bits are passed, without set-id and sticky bits. dest_absent goes by
  // address, so the copy can update it for the steps that follow.
  if (!copy_regular_file(e.source_name, e.dest_name, e.options,
                         e.src_mode & 0777, e.withheld_bits, &e.dest_absent,
                         e.src_status))
    return CREATION_FAILED;
  return CREATION_DONE;
}

creation_result make_fifo(entry_state& e) {
  const mode_t mode = e.src_mode & ~e.withheld_bits;
  // mknod needs the type bits in mode to make a fifo, while mkfifo takes permissions alone: 010644
  // becomes 0644. If both fail, the error reported is that of mkfifo.
  if (mknod(e.dest_name, mode, 0) != 0 &&
      mkfifo(e.dest_name, mode & 07777) != 0) {
    emit_diagnostic(0, errno, "cannot create fifo %s", quote_name(e.dest_name));
    return CREATION_FAILED;
  }
  return CREATION_DONE;
}

creation_result make_special_file(entry_state& e) {
  // The type bits in src_mode select the kind of node, and st_rdev gives a device node the same
  // device number as the source.
  if (mknod(e.dest_name, e.src_mode & ~e.withheld_bits, e.src_status.st_rdev) !=
      0) {
    emit_diagnostic(0, errno, "cannot create special file %s",
                    quote_name(e.dest_name));
    return CREATION_FAILED;
  }
  return CREATION_DONE;
}

// With only_if_newer, a destination link that already has the target is
// the copy: its failed creation is no failure.
bool link_already_there(const entry_state& e, const char* target) {
  // A link's st_size is the length of its target, so a different length settles the matter without
  // reading the link.
  if (!e.options->only_if_newer || e.dest_absent ||
      !S_ISLNK(e.dst_status.st_mode) ||
      static_cast<size_t>(e.dst_status.st_size) != strlen(target))
    return false;
  const owned_name existing(
      read_link_target(e.dest_name, e.dst_status.st_size));
  // An unreadable link counts as different, so the caller reports the failed creation.
  return existing && strcmp(existing.get(), target) == 0;
}

creation_result copy_symbolic_link(entry_state& e) {
  const owned_name target(
      read_link_target(e.source_name, e.src_status.st_size));
  if (!target) {
    emit_diagnostic(0, errno, "cannot read symbolic link %s",
                    quote_name(e.source_name));
    return CREATION_FAILED;
  }
  if (symlink(target.get(), e.dest_name) != 0) {
    // Saved at once, because link_already_there makes system calls of its own that may overwrite
    // errno.
    const int error = errno;
    if (!link_already_there(e, target.get())) {
      emit_diagnostic(0, error, "cannot create symbolic link %s",
                      quote_name(e.dest_name));
      return CREATION_FAILED;
    }
  }
  e.keep_metadata = false;
  // The owner is set here since the attribute step is now skipped. lchown changes the link itself,
  // not the file it points to, and it also runs for a link that was already there.
  if (e.options->keep_owner &&
      lchown(e.dest_name, e.src_status.st_uid, e.src_status.st_gid) != 0) {
    const int error = errno;
    if (!owner_failure_tolerable(e.options)) {
      emit_diagnostic(0, error, "failed to preserve ownership for %s",
                      e.dest_name);
      return CREATION_FAILED;
    }
  }
  return CREATION_DONE;
}

}  // namespace

// The order of the tests matters. Directories come first, so the link options never apply to them;
// those options in turn win over the source's type, so a symbolic link is then linked to, not
// copied. With copy_specials_as_regular a fifo or device is read as data, but a symbolic link is
// still copied as a link.
creation_result create_destination_object(entry_state& e) {
  const mode_t type = e.src_status.st_mode & S_IFMT;
  if (type == S_IFDIR) return copy_directory(e);
  if (e.options->symbolic_link) return make_symbolic_link(e);
  if (e.options->hard_link) return make_hard_link(e);
  if (type == S_IFREG ||
      (e.options->copy_specials_as_regular && type != S_IFLNK))
    return copy_data(e);
  if (type == S_IFIFO) return make_fifo(e);
  if (type == S_IFBLK || type == S_IFCHR || type == S_IFSOCK)
    return make_special_file(e);
  if (type == S_IFLNK) return copy_symbolic_link(e);
  emit_diagnostic(0, 0, "%s has unknown file type", quote_name(e.source_name));
  return CREATION_FAILED;
}
