// SPDX-License-Identifier: MIT
#include "copy/replacement.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "copy/descriptors.h"
#include "support/diagnostics.h"
#include "support/file_names.h"
#include "support/quote.h"

namespace {

constexpr int staged_mode_flags = O_WRONLY | O_CLOEXEC;
// How many times a numbered backup name is looked for again when another
// process takes the one found.
constexpr int backup_name_tries = 1000;
constexpr int hidden_name_tries = 100;
constexpr size_t random_letters = 6;
// Room in a hidden name for the start of the file's own name.
constexpr size_t hidden_name_stem = 32;

// A staged file made under a hidden name (where the file system has no
// unnamed files) is removed when a signal ends the process mid-copy.
char removal_on_signal[PATH_MAX];
bool removal_handlers_set = false;
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGTERM};

void remove_and_die(int sig) {
  if (removal_on_signal[0] != '\0') unlink(removal_on_signal);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Signals that the caller had ignored stay ignored.
void set_removal_handlers() {
  if (removal_handlers_set) return;
  removal_handlers_set = true;
  for (int sig : ending_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_handler = remove_and_die;
    sigemptyset(&action.sa_mask);
    for (int other : ending_signals) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
}

// The name that the handlers remove: set and cleared with the signals held,
// so that a handler never sees half a name.
void remove_on_signal(const char* name) {
  if (!name && removal_on_signal[0] == '\0') return;
  held_signals hold;
  if (!name) {
    removal_on_signal[0] = '\0';
    return;
  }
  if (strlen(name) >= sizeof removal_on_signal) return;
  set_removal_handlers();
  strcpy(removal_on_signal, name);
}

// Unpredictability is not needed, only a fresh name: the name is made
// exclusively, and a taken one is followed by another try. So the system
// is asked for randomness once, and a generator goes on from there.
void fill_random_letters(char* out) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static uint64_t state = 0;
  if (state == 0) {
    if (getrandom(&state, sizeof state, GRND_NONBLOCK) !=
        static_cast<ssize_t>(sizeof state)) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      state = static_cast<uint64_t>(now.tv_nsec) ^
              static_cast<uint64_t>(getpid()) << 32;
    }
    state |= 1;
  }
  for (size_t i = 0; i < random_letters; ++i) {
    // xorshift64
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = letters[state % (sizeof letters - 1)];
  }
}

// DIR/.NAME.XXXXXX beside dest_name: hidden, and marked as ours by the
// start of the name it stands in for.
owned_name hidden_name_beside(const char* dest_name) {
  const char* last = final_component(dest_name);
  const size_t prefix = static_cast<size_t>(last - dest_name);
  const size_t stem = strnlen(last, hidden_name_stem);
  char* name = static_cast<char*>(
      alloc_or_die(prefix + 1 + stem + 1 + random_letters + 1));
  char* p = name;
  memcpy(p, dest_name, prefix);
  p += prefix;
  *p++ = '.';
  memcpy(p, last, stem);
  p += stem;
  *p++ = '.';
  fill_random_letters(p);
  p[random_letters] = '\0';
  return owned_name(name);
}

// make (a function of the name) run on fresh hidden names beside
// dest_name until one is not taken: 0 or -1 with errno set, as make gives.
// The name it succeeded with, or null.
template <typename Make>
owned_name on_fresh_hidden_name(const char* dest_name, const Make& make) {
  for (int tries = 0; tries < hidden_name_tries; ++tries) {
    owned_name name = hidden_name_beside(dest_name);
    if (make(name.get()) == 0) return name;
    if (errno != EEXIST) return nullptr;
  }
  errno = EEXIST;
  return nullptr;
}

// Links the unnamed file open on fd to name, which must be free.
int link_unnamed(int fd, const char* name) {
  if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
  // Older kernels give the empty path only to the privileged; the
  // descriptor's entry in /proc serves everyone.
  if (errno != ENOENT && errno != EPERM) return -1;
  return linkat(AT_FDCWD, proc_fd_path(fd).text, AT_FDCWD, name,
                AT_SYMLINK_FOLLOW);
}

// How a file system that lacks a flag of renameat2 refuses it.
bool rename_flag_unsupported(int error) {
  return error == EINVAL || error == ENOSYS;
}

// rename, failing with EEXIST where to exists.
int rename_exclusively(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (!rename_flag_unsupported(errno)) return -1;
  // A file system that cannot refuse inside rename: a link can.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

// a and b change places in one step. Where the file system cannot do
// that, b is never missing all the same: a link of it waits aside while a
// takes its place.
int exchange_entries(const char* a, const char* b) {
  if (renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0) return 0;
  if (!rename_flag_unsupported(errno)) return -1;
  const owned_name aside = on_fresh_hidden_name(
      b, [b](const char* name) { return link(b, name); });
  if (!aside) return -1;
  if (rename(a, b) != 0 || rename(aside.get(), a) != 0) {
    const int error = errno;
    unlink(aside.get());
    errno = error;
    return -1;
  }
  return 0;
}

// The staged file takes name, which must be free; EEXIST when it is not.
int give_name(staged_file* s, const char* name) {
  const int result = s->name ? rename_exclusively(s->name.get(), name)
                             : link_unnamed(s->fd, name);
  if (result != 0) return -1;
  s->name.reset(dup_string_or_die(name));
  return 0;
}

// A fresh hidden name beside dest_name for a staged file that has none.
int give_hidden_name(staged_file* s, const char* dest_name) {
  if (s->name) return 0;
  s->name = on_fresh_hidden_name(dest_name, [s](const char* name) {
    return link_unnamed(s->fd, name);
  });
  return s->name ? 0 : -1;
}

// The data is complete once the descriptor is closed without an error;
// the name is taken after that wherever it can be, so that nobody starting
// the new file finds it still open for writing.
int close_staged(replacement* r) {
  if (r->staged.fd < 0) return 0;
  const int result = close(r->staged.fd);
  r->staged.fd = -1;
  if (result != 0) emit_diagnostic(0, errno, "closing %s", quote_name(r->dest_name));
  return result;
}

// The staged file goes under the backup name, which is free or (for a
// simple backup) holds the previous generation, which it then keeps aside
// under the staged file's hidden name. 0, or -1 with errno set.
int reserve_backup_name(replacement* r) {
  for (int tries = 0; tries < backup_name_tries; ++tries) {
    const char* backup = r->backup_name.get();
    if (give_name(&r->staged, backup) == 0) return 0;
    if (errno != EEXIST) return -1;
    if (backup_never_replaces(r->backup, backup, r->dest_name)) {
      // Another process took that number: the next free one.
      owned_name next(make_backup_name(r->dest_name, r->backup));
      if (strcmp(next.get(), backup) == 0) {
        errno = EEXIST;
        return -1;
      }
      r->backup_name = std::move(next);
      continue;
    }
    if (give_hidden_name(&r->staged, r->dest_name) != 0) return -1;
    if (exchange_entries(r->staged.name.get(), backup) == 0) {
      r->previous_backup = std::move(r->staged.name);
      r->staged.name.reset(dup_string_or_die(backup));
      return 0;
    }
    if (errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Undoes reserve_backup_name: the previous generation back in its place,
// the staged file gone.
void release_backup_name(replacement* r) {
  if (r->previous_backup &&
      exchange_entries(r->previous_backup.get(), r->backup_name.get()) == 0) {
    r->staged.name = std::move(r->previous_backup);
  }
  if (r->staged.name && unlink(r->staged.name.get()) == 0) r->staged.name.reset();
}

int replace_with_backup(replacement* r) {
  if (reserve_backup_name(r) != 0) {
    const int error = errno;
    release_backup_name(r);
    emit_diagnostic(0, error, "cannot backup %s", quote_name(r->dest_name));
    return -1;
  }
  if (close_staged(r) != 0) {
    release_backup_name(r);
    return -1;
  }
  // The new file and the old change places: the backup is whatever held
  // the name at that moment.
  const char* backup = r->backup_name.get();
  if (exchange_entries(backup, r->dest_name) == 0) {
    r->staged.name.reset();
    r->backup_done = true;
    return 0;
  }
  int error = errno;
  // The old file vanished meanwhile: nothing to keep.
  if (error == ENOENT) {
    if (rename_exclusively(backup, r->dest_name) == 0) {
      r->staged.name.reset();
      if (r->previous_backup &&
          rename(r->previous_backup.get(), backup) == 0)
        r->previous_backup.reset();
      return 0;
    }
    error = errno;
  }
  release_backup_name(r);
  emit_diagnostic(0, error, "cannot backup %s", quote_name(r->dest_name));
  return -1;
}

int replace_plainly(replacement* r) {
  if (give_hidden_name(&r->staged, r->dest_name) != 0) {
    emit_diagnostic(0, errno, "cannot create regular file %s",
                    quote_name(r->dest_name));
    return -1;
  }
  if (close_staged(r) != 0) return -1;
  const char* staged = r->staged.name.get();
  // An exchange, and then the old file's removal: a rename onto an
  // existing name would also do, but some file systems (ext4) then write
  // the new file's data out at once, which costs several times as much.
  // Where the file system cannot exchange, the old file is kept aside by a
  // link when it is to stay, and otherwise simply renamed over.
  int result = r->keep_old ? exchange_entries(staged, r->dest_name)
                           : renameat2(AT_FDCWD, staged, AT_FDCWD,
                                       r->dest_name, RENAME_EXCHANGE);
  if (result == 0) {
    r->old_kept = std::move(r->staged.name);
    if (!r->keep_old) drop_kept_files(r);
    return 0;
  }
  if (errno == ENOENT)  // nothing left to replace: the name is simply taken
    result = rename_exclusively(staged, r->dest_name);
  else if (!r->keep_old && rename_flag_unsupported(errno))
    result = rename(staged, r->dest_name);
  if (result == 0) {
    r->staged.name.reset();
    return 0;
  }
  // As a removal of the old file that failed: the same refusals apply.
  emit_diagnostic(0, errno, "cannot remove %s", quote_name(r->dest_name));
  return -1;
}

// The name was free when it was examined: 0 once the staged file has it,
// 1 when someone has taken it since, -1 after a reported failure.
int take_free_name(replacement* r) {
  // A file with a name of its own is complete before it takes another; an
  // unnamed one needs its descriptor until it is linked.
  if (r->staged.name && close_staged(r) != 0) return -1;
  if (give_name(&r->staged, r->dest_name) != 0) {
    if (errno == EEXIST) return 1;
    emit_diagnostic(0, errno, "cannot create regular file %s", quote_name(r->dest_name));
    return -1;
  }
  if (close_staged(r) != 0) {
    unlink(r->dest_name);
    r->staged.name.reset();
    return -1;
  }
  r->staged.name.reset();
  return 0;
}

}  // namespace

replacement::~replacement() {
  if (staged.fd >= 0) close(staged.fd);
  if (staged.name) {
    unlink(staged.name.get());
    remove_on_signal(nullptr);
  }
}

int stage_file(replacement* r, mode_t mode) {
  const owned_name directory(directory_part(r->dest_name));
  int fd = open_above_std_fds(directory.get(), O_TMPFILE | staged_mode_flags,
                              mode);
  // File systems (and kernels) without unnamed files refuse in these ways.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    r->staged.fd = fd;
    return fd;
  }
  r->staged.name = on_fresh_hidden_name(r->dest_name, [&](const char* name) {
    // Set first, so that no signal comes between the making and the mark.
    remove_on_signal(name);
    fd = open_above_std_fds(name, O_CREAT | O_EXCL | staged_mode_flags, mode);
    if (fd >= 0) return 0;
    const int error = errno;
    remove_on_signal(nullptr);
    errno = error;
    return -1;
  });
  r->staged.fd = fd;
  return fd;
}

int take_destination_name(replacement* r) {
  if (!r->dest_existed) {
    const int taken = take_free_name(r);
    if (taken <= 0) return taken;
    // Made by someone else meanwhile: replaced, and kept, like any other.
    r->dest_existed = true;
    if (r->backup != disabled_backups)
      r->backup_name.reset(make_backup_name(r->dest_name, r->backup));
  }
  held_signals hold;
  const int result =
      r->backup != disabled_backups ? replace_with_backup(r) : replace_plainly(r);
  if (result == 0) remove_on_signal(nullptr);
  return result;
}

const char* kept_old_file(const replacement& r) {
  return r.backup_done ? r.backup_name.get() : r.old_kept.get();
}

int put_back_old_file(replacement* r) {
  held_signals hold;
  if (const char* kept = kept_old_file(*r)) {
    if (rename(kept, r->dest_name) != 0) {
      emit_diagnostic(0, errno, "cannot un-backup %s", quote_name(r->dest_name));
      return -1;
    }
    if (r->backup_done) {
      r->backup_done = false;
      if (r->previous_backup &&
          rename(r->previous_backup.get(), r->backup_name.get()) == 0)
        r->previous_backup.reset();
    } else {
      r->old_kept.reset();
    }
    drop_kept_files(r);
    return 0;
  }
  // There was no old file: what now has the name goes, a directory too
  // where strip left one.
  if (remove(r->dest_name) != 0 && errno != ENOENT) {
    emit_diagnostic(0, errno, "cannot remove %s", quote_name(r->dest_name));
    return -1;
  }
  return 0;
}

void drop_kept_files(replacement* r) {
  // Left behind only when removing fails: the destination is right either
  // way.
  if (r->old_kept && unlink(r->old_kept.get()) == 0) r->old_kept.reset();
  if (r->previous_backup && unlink(r->previous_backup.get()) == 0)
    r->previous_backup.reset();
}

namespace {

int hold_depth = 0;
sigset_t mask_before_holding;

}  // namespace

held_signals::held_signals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : ending_signals) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &previous_);
  if (hold_depth++ == 0) mask_before_holding = previous_;
}

held_signals::~held_signals() {
  --hold_depth;
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void release_held_signals() {
  if (hold_depth > 0) sigprocmask(SIG_SETMASK, &mask_before_holding, nullptr);
}
