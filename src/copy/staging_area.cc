// SPDX-License-Identifier: MIT
#include "copy/staging_area.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <optional>

#include "copy/same_file.h"
#include "support/descriptors.h"
#include "support/diagnostics.h"
#include "support/file_names.h"
#include "support/quote.h"

namespace {

constexpr char private_prefix[] = ".install-staging.";
constexpr size_t random_letters = 6;
constexpr int fresh_name_tries = 100;
constexpr mode_t private_mode = 0700;
constexpr char default_acl_attribute[] = "system.posix_acl_default";
constexpr char access_acl_attribute[] = "system.posix_acl_access";
constexpr char letters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

staging_area current_area;
bool area_in_use = false;

// --- Names --------------------------------------------------------------

// Unpredictability is not needed, only a fresh name: names are made
// exclusively, and a taken one is followed by another try. So the system
// is asked for randomness once, and a generator goes on from there.
void fill_random_letters(char* out) {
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

// prefix followed by random letters.
owned_name random_name(const char* prefix, size_t prefix_length) {
  char* name =
      static_cast<char*>(alloc_or_die(prefix_length + random_letters + 1));
  memcpy(name, prefix, prefix_length);
  fill_random_letters(name + prefix_length);
  name[prefix_length + random_letters] = '\0';
  return owned_name(name);
}

// Room in a hidden name for the start of the file's own name.
constexpr size_t hidden_name_stem = 32;

bool is_private_name(const char* name) {
  constexpr size_t prefix_length = sizeof private_prefix - 1;
  if (strncmp(name, private_prefix, prefix_length) != 0 ||
      strlen(name) != prefix_length + random_letters)
    return false;
  for (const char* p = name + prefix_length; *p; ++p)
    if (!memchr(letters, *p, sizeof letters - 1)) return false;
  return true;
}

// The directory fd is ours alone: one of our user's, mode 0700, locked by
// us, and still the entry name in parent.
bool claim(int parent, const char* name, int fd, struct stat* status) {
  struct stat named;
  return fstat(fd, status) == 0 && S_ISDIR(status->st_mode) &&
         status->st_uid == geteuid() &&
         (status->st_mode & 07777) == private_mode &&
         flock(fd, LOCK_EX | LOCK_NB) == 0 &&
         fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_inode(named, *status);
}

// Everything below the directory open on fd. Only our own processes
// (install, and the strip it ran) can have put anything there.
void empty_directory(int fd, int depth) {
  DIR* dir = fdopendir(dup(fd));
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (unlinkat(fd, e->d_name, 0) == 0 || errno != EISDIR || depth > 8)
      continue;
    const unique_fd below(openat(fd, e->d_name,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (below.get() < 0) continue;
    empty_directory(below.get(), depth + 1);
    unlinkat(fd, e->d_name, AT_REMOVEDIR);
  }
  closedir(dir);
}

// A private directory that a process of ours left behind when it was
// killed goes; anything else of that name is left alone.
void remove_if_left_behind(int parent, const char* name) {
  const unique_fd fd(openat(parent, name,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (fd.get() < 0 || !claim(parent, name, fd.get(), &status)) return;
  empty_directory(fd.get(), 0);
  unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_leftovers(const staging_area& area) {
  DIR* dir = fdopendir(openat(area.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    if ((e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) &&
        is_private_name(e->d_name) &&
        strcmp(e->d_name, area.private_name.get()) != 0)
      remove_if_left_behind(area.dir_fd, e->d_name);
  }
  closedir(dir);
}

// A directory made by us may still have inherited the default access
// control list of its parent, which its files would inherit in turn, and
// an access list of its own: both go, and the mode is ours alone.
bool drop_inherited_lists(int fd) {
  if (fgetxattr(fd, default_acl_attribute, nullptr, 0) < 0)
    return errno == ENODATA || errno == ENOTSUP || errno == ENOSYS;
  return fremovexattr(fd, default_acl_attribute) == 0 &&
         (fremovexattr(fd, access_acl_attribute) == 0 || errno == ENODATA) &&
         fchmod(fd, private_mode) == 0;
}

// A private directory in the area's directory: 0, or -1 with errno set.
int make_private_directory(staging_area* area) {
  constexpr size_t prefix_length = sizeof private_prefix - 1;
  // Made and marked for the handlers before any signal can end us.
  held_signals hold;
  for (int tries = 0; tries < fresh_name_tries; ++tries) {
    owned_name name = random_name(private_prefix, prefix_length);
    if (mkdirat(area->dir_fd, name.get(), private_mode) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    const int fd = open_above_std_fds(name.get(), O_RDONLY | O_DIRECTORY |
                                                      O_NOFOLLOW | O_CLOEXEC,
                                      0, area->dir_fd);
    // Another process of ours may have taken it for a leftover and removed
    // it between the making and the lock (or before the open).
    if (fd >= 0 && claim(area->dir_fd, name.get(), fd, &area->private_status)) {
      area->private_fd = fd;
      area->private_name = std::move(name);
      remove_directory_on_signal(area->dir_fd, area->private_name.get());
      area->may_inherit_acl = !drop_inherited_lists(fd);
      remove_leftovers(*area);
      return 0;
    }
    // Gone already, or taken: another name. Anything else is an error.
    const int error = fd >= 0 ? EEXIST : errno;
    if (fd >= 0) close(fd);
    unlinkat(area->dir_fd, name.get(), AT_REMOVEDIR);
    if (error != EEXIST && error != ENOENT) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// name in the destination's directory, as the destination's name spells
// that directory.
owned_name shown_name(const staging_area& area, const char* name) {
  const size_t prefix = strlen(area.prefix.get());
  char* shown = static_cast<char*>(alloc_or_die(prefix + strlen(name) + 1));
  memcpy(shown, area.prefix.get(), prefix);
  strcpy(shown + prefix, name);
  return owned_name(shown);
}

// --- The destination's directory ------------------------------------------

constexpr int link_limit = 40;

// A symbolic link on the way to a destination is followed only when the
// super-user or we ourselves own it: another user could otherwise point
// the directory of the install, at any moment before it is opened, at one
// of ours elsewhere.
bool trusted_link(const struct stat& link) {
  return link.st_uid == 0 || link.st_uid == geteuid();
}

// Opens the directory name (O_PATH), one component at a time, following
// only trusted links; EACCES for another's. -1 with errno set.
int open_destination_directory(const char* name) {
  size_t size = strlen(name) + 1;
  owned_name path(static_cast<char*>(dup_bytes_or_die(name, size)));
  constexpr int flags = O_PATH | O_CLOEXEC;
  unique_fd current(open_above_std_fds(path.get()[0] == '/' ? "/" : ".",
                                       flags | O_DIRECTORY));
  int links = 0;
  for (char* rest = path.get(); current.get() >= 0;) {
    while (*rest == '/') ++rest;
    if (*rest == '\0') return current.release();
    char* end = strchrnul(rest, '/');
    // "." leaves us where we are.
    if (end - rest == 1 && rest[0] == '.') {
      rest = end;
      continue;
    }
    const char saved = *end;
    *end = '\0';
    // A directory, the common case, opens in one call; what is none is
    // looked at again.
    unique_fd next(open_above_std_fds(rest, flags | O_NOFOLLOW | O_DIRECTORY, 0,
                                      current.get()));
    const bool directory = next.get() >= 0;
    if (!directory && (errno == ENOTDIR || errno == ELOOP))
      next = unique_fd(open_above_std_fds(rest, flags | O_NOFOLLOW, 0, current.get()));
    *end = saved;
    if (next.get() < 0) return -1;
    if (directory) {
      current = std::move(next);
      rest = end;
      continue;
    }
    struct stat status;
    if (fstat(next.get(), &status) != 0) return -1;
    if (!S_ISLNK(status.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    if (++links > link_limit) {
      errno = ELOOP;
      return -1;
    }
    if (!trusted_link(status)) {
      errno = EACCES;
      return -1;
    }
    // The link's target, then what followed it.
    char target[PATH_MAX];
    const ssize_t length = readlinkat(next.get(), "", target, sizeof target);
    if (length < 0) return -1;
    if (static_cast<size_t>(length) >= sizeof target) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const size_t tail = strlen(end);
    char* joined = static_cast<char*>(
        alloc_or_die(static_cast<size_t>(length) + tail + 1));
    memcpy(joined, target, static_cast<size_t>(length));
    memcpy(joined + length, end, tail + 1);
    path.reset(joined);
    rest = joined;
    if (*rest == '/')
      current = unique_fd(open_above_std_fds("/", flags | O_DIRECTORY));
  }
  return -1;
}

void forget_area() {
  if (current_area.private_fd >= 0) close(current_area.private_fd);
  if (current_area.dir_fd >= 0) close(current_area.dir_fd);
  current_area = staging_area();
  area_in_use = false;
}

// After the run, whatever became of it: the private directory is not left
// behind. A failure here has no one to tell.
void release_at_exit() {
  if (area_in_use) (void)release_staging_area();
}

}  // namespace

staging_area* staging_area_for(const char* dest_name, bool private_wanted,
                               bool private_required) {
  // The same spelling of the directory is the same directory: only that
  // is asked for every file.
  const size_t prefix = static_cast<size_t>(final_component(dest_name) - dest_name);
  if (area_in_use) {
    const staging_area& a = current_area;
    // A private directory that could not be made is not tried for every
    // file again, unless the file needs one.
    if (strlen(a.prefix.get()) == prefix &&
        memcmp(a.prefix.get(), dest_name, prefix) == 0 &&
        (a.private_fd >= 0 || !private_wanted ||
         (a.private_tried && !private_required)))
      return &current_area;
    if (!release_staging_area()) return nullptr;
  }
  staging_area area;
  const owned_name directory(directory_part(dest_name));
  area.dir_fd = open_destination_directory(directory.get());
  if (area.dir_fd < 0) return nullptr;
  area.prefix.reset(static_cast<char*>(dup_bytes_or_die(dest_name, prefix + 1)));
  area.prefix.get()[prefix] = '\0';
  if (private_wanted) {
    area.private_tried = true;
    if (make_private_directory(&area) != 0 && private_required) {
      const int error = errno;
      close(area.dir_fd);
      errno = error;
      return nullptr;
    }
  }
  static bool exit_handler_set = false;
  if (!exit_handler_set) exit_handler_set = atexit(release_at_exit) == 0;
  current_area = std::move(area);
  area_in_use = true;
  return &current_area;
}

bool release_staging_area() {
  if (!area_in_use) return true;
  bool ok = true;
  if (current_area.private_fd >= 0) {
    // The handlers forget the directory only once it is gone.
    held_signals hold;
    remove_directory_on_signal(-1, nullptr);
    // What strip left beside its file goes with the directory.
    if (!current_area.holds_leftover) empty_directory(current_area.private_fd, 0);
    // The owner of the directory may have moved ours away and put another
    // in its place; that one is not ours to remove.
    struct stat named;
    const char* name = current_area.private_name.get();
    if (fstatat(current_area.dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_inode(named, current_area.private_status) &&
        unlinkat(current_area.dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
      const owned_name shown(shown_name(current_area, name));
      emit_diagnostic(0, errno, "cannot remove %s", quote_name(shown.get()));
      ok = false;
    }
  }
  forget_area();
  return ok;
}

owned_name hidden_name_for(const char* dest_name) {
  const char* last = final_component(dest_name);
  const size_t stem = strnlen(last, hidden_name_stem);
  char prefix[1 + hidden_name_stem + 1];
  prefix[0] = '.';
  memcpy(prefix + 1, last, stem);
  prefix[1 + stem] = '.';
  return random_name(prefix, stem + 2);
}

int create_staged_file(const staging_area& area, const char* dest_name,
                       mode_t mode, bool unnamed, owned_name* name) {
  constexpr int flags = O_RDWR | O_CLOEXEC;
  const bool in_private = area.private_fd >= 0;
  if (unnamed && !in_private) {
    const int fd = open_above_std_fds(".", O_TMPFILE | flags, mode, area.fd());
    // File systems (and kernels) without unnamed files refuse so.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
      return fd;
  }
  for (int tries = 0; tries < fresh_name_tries; ++tries) {
    owned_name candidate(in_private ? dup_string_or_die(final_component(dest_name))
                                    : hidden_name_for(dest_name).release());
    // Marked first, so that no signal comes between the making and the
    // mark; beside the destination with the signals held, so that a name
    // that someone else has made is not removed.
    std::optional<held_signals> hold;
    if (!in_private) hold.emplace();
    remove_file_on_signal(area.fd(), candidate.get());
    const int fd = open_above_std_fds(candidate.get(), O_CREAT | O_EXCL | flags,
                                      mode, area.fd());
    if (fd < 0) remove_file_on_signal(-1, nullptr);
    if (fd >= 0) {
      *name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST || in_private) return -1;
  }
  errno = EEXIST;
  return -1;
}

owned_name staged_path(const staging_area& area, const char* name) {
  if (area.private_fd < 0) return shown_name(area, name);
  const owned_name private_dir(shown_name(area, area.private_name.get()));
  return owned_name(join_file_names(private_dir.get(), name));
}


