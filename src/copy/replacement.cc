// SPDX-License-Identifier: MIT
#include "copy/replacement.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "copy/ending_signals.h"
#include "copy/regular_copy.h"
#include "support/descriptors.h"
#include "support/diagnostics.h"
#include "support/file_names.h"
#include "support/quote.h"

namespace {

// How many times a numbered backup name is looked for again when another
// process takes the one found, and a name taken or freed meanwhile is
// tried again.
constexpr int backup_name_tries = 1000;
constexpr int retry_limit = 100;
constexpr mode_t set_id_bits = S_ISUID | S_ISGID;

// How a file system that lacks a flag of renameat2 refuses it.
bool rename_flag_unsupported(int error) {
  return error == EINVAL || error == ENOSYS;
}

// How a file system without hard links refuses one (and the kernel a link
// to a file of another user, where it protects those).
bool link_refused(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// Links the unnamed file open on fd to name in dir_fd, which must be free.
int link_unnamed(int fd, int dir_fd, const char* name) {
  if (linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) return 0;
  // Older kernels give the empty path only to the privileged; the
  // descriptor's entry in /proc serves everyone, where /proc is mounted.
  if (errno != ENOENT && errno != EPERM) return -1;
  return linkat(AT_FDCWD, proc_fd_path(fd).text, dir_fd, name,
                AT_SYMLINK_FOLLOW);
}

// The type and mode of the entry, not followed; 0 when it has none.
mode_t mode_at(int dir_fd, const char* name) {
  struct stat status;
  return fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0
             ? status.st_mode
             : 0;
}

}  // namespace

replacement::replacement(staging_area* area, const char* dest_name)
    : area_(area), dest_name_(dest_name), last_(final_component(dest_name)) {
  staged_.area = area;
  staged_.dest_name = dest_name;
}

replacement::~replacement() {
  if (staged_.fd >= 0) close(staged_.fd);
  if (!staged_.name) return;
  held_signals hold;
  unlinkat(area_->fd(), staged_.name.get(), 0);
  remove_file_on_signal(-1, nullptr);
}

int replacement::stage(mode_t mode) {
  staged_.fd =
      create_staged_file(*area_, dest_name_, mode, true, &staged_.name);
  return staged_.fd;
}

bool replacement::name_staged_file() {
  if (staged_.name) return true;
  for (int tries = 0; tries < retry_limit; ++tries) {
    // No signal comes between this and the name's next move: the caller
    // holds them.
    owned_name name = hidden_name_for(dest_name_);
    const int result = link_unnamed(staged_.fd, area_->fd(), name.get());
    if (result == 0) {
      staged_.name = std::move(name);
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT || errno == EPERM || errno == EACCES)
      return copy_into_named_file();
    break;
  }
  emit_diagnostic(0, errno, "cannot create regular file %s",
                  quote_name(dest_name_));
  return false;
}

// The unnamed file's data, read back into a named one that takes its
// place.
bool replacement::copy_into_named_file() {
  struct stat status;
  if (fstat(staged_.fd, &status) != 0) {
    emit_diagnostic(0, errno, "cannot fstat %s", quote_name(dest_name_));
    return false;
  }
  owned_name name;
  const int named = create_staged_file(*area_, dest_name_,
                                       status.st_mode & 0777, false, &name);
  if (named < 0) {
    emit_diagnostic(0, errno, "cannot create regular file %s",
                    quote_name(dest_name_));
    return false;
  }
  // From here the named file is the staged one, which goes on a failure.
  const unique_fd unnamed(staged_.fd);
  staged_.fd = named;
  staged_.name = std::move(name);
  constexpr size_t block = 128 * 1024;
  const std::unique_ptr<char, free_deleter> buffer(
      static_cast<char*>(alloc_or_die(block)));
  for (off_t offset = 0;;) {
    const ssize_t got = pread(unnamed.get(), buffer.get(), block, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      emit_diagnostic(0, errno, "reading %s", quote_name(dest_name_));
      return false;
    }
    if (got == 0) break;
    const size_t count = static_cast<size_t>(got);
    if (write_all(named, buffer.get(), count) < count) {
      emit_diagnostic(0, errno, "writing %s", quote_name(dest_name_));
      return false;
    }
    offset += got;
  }
  if (fstat(named, &staged_.status) == 0) return true;
  emit_diagnostic(0, errno, "cannot fstat %s", quote_name(dest_name_));
  return false;
}

const char* replacement::backup_made() const {
  return backup_done_ ? backup_name_.get() : nullptr;
}

// The data is complete once the descriptor is closed without an error,
// and nobody who starts the new file by its name finds it still open for
// writing.
bool replacement::close_staged() {
  if (staged_.fd < 0) return true;
  const int result = close(staged_.fd);
  staged_.fd = -1;
  if (result == 0) return true;
  emit_diagnostic(0, errno, "closing %s", quote_name(dest_name_));
  return false;
}

// from takes the name to, which must be free: EEXIST when it is not.
int replacement::move_exclusively(int from_dir, const char* from, int to_dir,
                                  const char* to) {
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (!rename_flag_unsupported(errno)) return -1;
  // A file system that cannot refuse inside rename: a link can.
  if (linkat(from_dir, from, to_dir, to, 0) == 0) {
    if (unlinkat(from_dir, from, 0) != 0 && from_dir == area_->fd())
      extra_link_.reset(dup_string_or_die(from));
    return 0;
  }
  if (!link_refused(errno)) return -1;
  // Neither: a plain rename, which takes the name as it finds it.
  return renameat(from_dir, from, to_dir, to);
}

// The name was free when it was examined: 0 once the staged file has it,
// 1 when someone has taken it since, -1 after a reported failure.
int replacement::give_free_name() {
  if (move_exclusively(area_->fd(), staged_.name.get(), area_->dir_fd, last_) ==
      0) {
    staged_.name.reset();
    return 0;
  }
  if (errno == EEXIST) return 1;
  emit_diagnostic(0, errno, "cannot create regular file %s",
                  quote_name(dest_name_));
  return -1;
}

// The exchange brought a directory into the area, put at the name since it
// was examined: it goes back, and the copy fails as it would have then.
bool replacement::put_directory_back(const char* in_area, int dir_fd,
                                     const char* name) {
  if (renameat2(area_->fd(), in_area, dir_fd, name, RENAME_EXCHANGE) == 0) {
    staged_.name.reset(dup_string_or_die(in_area));
  } else {
    const owned_name left(staged_path(*area_, in_area));
    emit_diagnostic(0, errno, "cannot un-backup %s", quote_name(left.get()));
  }
  emit_diagnostic(0, 0, "cannot overwrite directory %s with non-directory",
                  quote_name(dest_name_));
  return false;
}

// The staged file and the old one change places: the old one is then in
// the area, to be removed. An exchange, and not a rename onto the old
// name: some file systems (ext4) write a file's data out at once when it
// is renamed over another, which costs several times as much.
bool replacement::replace_plainly() {
  const int area = area_->fd();
  for (int tries = 0; tries < retry_limit; ++tries) {
    if (renameat2(area, staged_.name.get(), area_->dir_fd, last_,
                  RENAME_EXCHANGE) == 0) {
      owned_name in_area = std::move(staged_.name);
      old_mode_ = replaced_mode(area, in_area.get());
      if (S_ISDIR(old_mode_))
        return put_directory_back(in_area.get(), area_->dir_fd, last_);
      old_in_area_ = std::move(in_area);
      replaced_ = true;
      return true;
    }
    if (errno == ENOENT) {  // nothing left to replace: the name is taken
      const int taken = give_free_name();
      if (taken <= 0) return taken == 0;
      continue;
    }
    if (rename_flag_unsupported(errno)) return replace_by_link_aside();
    // As a removal of the old file that failed: the same refusals apply.
    emit_diagnostic(0, errno, "cannot remove %s", quote_name(dest_name_));
    return false;
  }
  emit_diagnostic(0, EEXIST, "cannot create regular file %s",
                  quote_name(dest_name_));
  return false;
}

// Where the file system cannot exchange: a second link keeps the old file
// in the area while the new one is renamed over its name. Without links
// at all the old file goes with that rename.
bool replacement::replace_by_link_aside() {
  const int area = area_->fd();
  for (int tries = 0; tries < retry_limit; ++tries) {
    owned_name aside = hidden_name_for(dest_name_);
    if (linkat(area_->dir_fd, last_, area, aside.get(), 0) == 0) {
      if (renameat(area, staged_.name.get(), area_->dir_fd, last_) == 0) {
        staged_.name.reset();
        old_in_area_ = std::move(aside);
        old_mode_ = replaced_mode(area, old_in_area_.get());
        replaced_ = true;
        return true;
      }
      const int error = errno;
      unlinkat(area, aside.get(), 0);
      errno = error;
      break;
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT) {
      const int taken = give_free_name();
      if (taken <= 0) return taken == 0;
      continue;
    }
    if (!link_refused(errno)) break;
    if (renameat(area, staged_.name.get(), area_->dir_fd, last_) == 0) {
      staged_.name.reset();
      replaced_ = true;
      return true;
    }
    break;
  }
  emit_diagnostic(0, errno, "cannot remove %s", quote_name(dest_name_));
  return false;
}

// The staged file goes under the backup name, which is free or (for a
// simple backup) holds the previous generation, which then waits in the
// area. 0; 1 where the file system cannot exchange; -1 with errno set.
int replacement::reserve_backup_name(backup_type type) {
  const int area = area_->fd();
  for (int tries = 0; tries < backup_name_tries; ++tries) {
    const char* backup = backup_name_.get();
    const char* backup_last = final_component(backup);
    if (backup_never_replaces(type, backup, dest_name_)) {
      if (move_exclusively(area, staged_.name.get(), area_->dir_fd,
                           backup_last) == 0) {
        staged_.name.reset();
        return 0;
      }
      if (errno != EEXIST) return -1;
      // Another process took that number: the next free one.
      owned_name next(make_backup_name(dest_name_, type));
      if (strcmp(next.get(), backup) == 0) {
        errno = EEXIST;
        return -1;
      }
      backup_name_ = std::move(next);
      continue;
    }
    if (renameat2(area, staged_.name.get(), area_->dir_fd, backup_last,
                  RENAME_EXCHANGE) == 0) {
      previous_backup_ = std::move(staged_.name);
      previous_mode_ = mode_at(area, previous_backup_.get());
      if (!S_ISDIR(previous_mode_)) return 0;
      // A directory holds the backup name: it stays, as a rename onto it
      // would have refused.
      if (renameat2(area, previous_backup_.get(), area_->dir_fd, backup_last,
                    RENAME_EXCHANGE) == 0)
        staged_.name = std::move(previous_backup_);
      errno = EISDIR;
      return -1;
    }
    if (errno == ENOENT) {  // no previous generation
      if (move_exclusively(area, staged_.name.get(), area_->dir_fd,
                           backup_last) == 0) {
        staged_.name.reset();
        return 0;
      }
      if (errno == EEXIST) continue;
      return -1;
    }
    return rename_flag_unsupported(errno) ? 1 : -1;
  }
  errno = EEXIST;
  return -1;
}

// Undoes reserve_backup_name: the previous generation back in its place,
// the staged file back in the area, where it goes (or, where it cannot be
// moved, gone from the backup name). 0, or -1 with errno set.
int replacement::release_backup_name() {
  const int area = area_->fd();
  const char* backup_last = final_component(backup_name_.get());
  if (previous_backup_) {
    if (renameat2(area, previous_backup_.get(), area_->dir_fd, backup_last,
                  RENAME_EXCHANGE) == 0) {
      staged_.name = std::move(previous_backup_);
      return 0;
    }
    const int error = errno;
    const owned_name left(staged_path(*area_, previous_backup_.get()));
    emit_diagnostic(0, error, "cannot un-backup %s", quote_name(left.get()));
    area_->holds_leftover = true;
    previous_backup_.reset();
    errno = error;
    return -1;
  }
  if (staged_.name) return 0;
  owned_name back = hidden_name_for(dest_name_);
  if (move_exclusively(area_->dir_fd, backup_last, area, back.get()) == 0) {
    staged_.name = std::move(back);
    return 0;
  }
  const int error = errno;
  unlinkat(area_->dir_fd, backup_last, 0);
  errno = error;
  return -1;
}

bool replacement::replace_with_backup(backup_type type) {
  const int reserved = reserve_backup_name(type);
  int error = errno;
  if (reserved == 0) {
    // The new file and the old change places: the backup is whatever held
    // the name at that moment.
    const char* backup_last = final_component(backup_name_.get());
    for (int tries = 0; tries < retry_limit; ++tries) {
      if (renameat2(area_->dir_fd, backup_last, area_->dir_fd, last_,
                    RENAME_EXCHANGE) == 0) {
        backup_done_ = true;
        return true;
      }
      error = errno;
      if (error != ENOENT) break;
      // The old file vanished meanwhile: nothing to keep.
      if (move_exclusively(area_->dir_fd, backup_last, area_->dir_fd, last_) ==
          0) {
        restore_previous_backup(backup_last);
        return true;
      }
      error = errno;
      if (error != EEXIST) break;
    }
  }
  if (release_backup_name() != 0) {
    error = errno;
  } else if (reserved == 1 ||
             (reserved == 0 && rename_flag_unsupported(error))) {
    return back_up_by_link(type);
  }
  emit_diagnostic(0, error, "cannot backup %s", quote_name(dest_name_));
  return false;
}

// The previous generation, set aside in the area, back under its name.
void replacement::restore_previous_backup(const char* backup_last) {
  if (!previous_backup_) return;
  if (move_exclusively(area_->fd(), previous_backup_.get(), area_->dir_fd,
                       backup_last) != 0) {
    const owned_name left(staged_path(*area_, previous_backup_.get()));
    emit_diagnostic(0, errno, "cannot un-backup %s", quote_name(left.get()));
  }
  previous_backup_.reset();
}

// Where the file system cannot exchange: the old file gets the backup name
// as a second link (the previous generation stepping aside into the area
// first), and the new one is then renamed over the name. Without links the
// old file is renamed to the backup name, and for a moment the name is
// free.
bool replacement::back_up_by_link(backup_type type) {
  const int area = area_->fd();
  const int dir = area_->dir_fd;
  int error = EEXIST;
  for (int tries = 0; tries < backup_name_tries; ++tries) {
    const char* backup = backup_name_.get();
    const char* backup_last = final_component(backup);
    const bool numbered = backup_never_replaces(type, backup, dest_name_);
    if (!numbered) {
      previous_mode_ = mode_at(dir, backup_last);
      if (S_ISDIR(previous_mode_)) {
        error = EISDIR;
        break;
      }
      if (previous_mode_ != 0) {
        owned_name aside = hidden_name_for(dest_name_);
        if (renameat(dir, backup_last, area, aside.get()) == 0) {
          previous_backup_ = std::move(aside);
        } else if (errno != ENOENT) {
          error = errno;
          break;
        }
      }
    }
    const bool linked = linkat(dir, last_, dir, backup_last, 0) == 0;
    const bool renamed = !linked && link_refused(errno) &&
                         renameat(dir, last_, dir, backup_last) == 0;
    error = errno;
    if (linked || renamed) {
      if (renameat(area, staged_.name.get(), dir, last_) == 0) {
        staged_.name.reset();
        backup_done_ = true;
        return true;
      }
      error = errno;
      // The old file as it was: its second link goes, or (without links)
      // it comes back under its name.
      if (renamed)
        renameat(dir, backup_last, dir, last_);
      else
        unlinkat(dir, backup_last, 0);
    }
    restore_previous_backup(backup_last);
    if (linked || renamed || (error != EEXIST && error != ENOENT)) break;
    if (error == ENOENT) {  // the old file vanished meanwhile
      const int taken = give_free_name();
      if (taken <= 0) return taken == 0;
      continue;
    }
    if (numbered) backup_name_.reset(make_backup_name(dest_name_, type));
  }
  emit_diagnostic(0, error, "cannot backup %s", quote_name(dest_name_));
  return false;
}

// The file that an exchange brought into the area: as examined, when that
// showed a plain file with nothing to take away (a directory that took its
// place since then is met when it is to be removed); else as it is now.
mode_t replacement::replaced_mode(int dir_fd, const char* name) const {
  if (examined_ && S_ISREG(examined_->st_mode) &&
      (examined_->st_mode & set_id_bits) == 0)
    return examined_->st_mode;
  return mode_at(dir_fd, name);
}

bool replacement::take_name(const struct stat* examined, backup_type backup,
                            owned_name backup_name) {
  examined_ = examined;
  const bool dest_existed = examined != nullptr;
  if (!close_staged()) return false;
  backup_name_ = std::move(backup_name);
  held_signals hold;
  bool ok;
  const int taken = dest_existed ? 1 : give_free_name();
  if (taken <= 0) {
    ok = taken == 0;
  } else {
    // Made by someone else meanwhile, when it was free: replaced, and
    // kept, like any other.
    if (backup != disabled_backups && !backup_name_)
      backup_name_.reset(make_backup_name(dest_name_, backup));
    ok = backup != disabled_backups ? replace_with_backup(backup)
                                    : replace_plainly();
  }
  if (!staged_.name) remove_file_on_signal(-1, nullptr);
  return ok;
}

// A file that leaves the area without its set-id bits: another link of
// it, or a descriptor someone holds, must not keep them. Through its own
// descriptor, since beside the destination the owner of the directory may
// put something else under the name meanwhile.
namespace {

void clear_set_id_bits(int area, const char* name, mode_t known_mode) {
  if (!S_ISREG(known_mode) || (known_mode & set_id_bits) == 0) return;
  const unique_fd fd(open_above_std_fds(
      name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0,
      area));
  struct stat status;
  if (fd.get() >= 0 && fstat(fd.get(), &status) == 0 &&
      S_ISREG(status.st_mode))
    fchmod(fd.get(), status.st_mode & 07777 & ~set_id_bits);
}

}  // namespace

bool replacement::remove_from_area(owned_name* name, mode_t known_mode) {
  clear_set_id_bits(area_->fd(), name->get(), known_mode);
  // Gone already is as good as removed.
  if (unlinkat(area_->fd(), name->get(), 0) == 0 || errno == ENOENT) {
    name->reset();
    return true;
  }
  const owned_name left(staged_path(*area_, name->get()));
  emit_diagnostic(0, errno, "cannot remove %s", quote_name(left.get()));
  area_->holds_leftover = true;
  name->reset();
  return false;
}

bool replacement::drop_replaced() {
  held_signals hold;
  bool ok = true;
  if (old_in_area_) ok = remove_from_area(&old_in_area_, old_mode_) && ok;
  if (previous_backup_)
    ok = remove_from_area(&previous_backup_, previous_mode_) && ok;
  if (extra_link_) ok = remove_from_area(&extra_link_, 0) && ok;
  return ok;
}
