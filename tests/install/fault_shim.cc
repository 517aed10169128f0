// SPDX-License-Identifier: MIT
// Preloaded into install by the fault tests: makes a chosen call fail, or
// the process die, at a chosen point, and logs every call it watches.
//
// Only calls on files below FAULT_ROOT are watched: a name is resolved
// against the working directory (or the directory descriptor), a descriptor
// through /proc/self/fd. So the C library's own start-up (locale files, the
// user database) and the standard streams never move the count. The C
// library's internal calls (inside fopen, opendir, remove...) do not pass
// through here at all.
//
//   FAULT_ROOT=DIR            the tree whose files count (a resolved path)
//   FAULT_LOG=FILE            one line per watched call, appended:
//                               KIND SEQ FUNCTION ACCESS TARGET OUTCOME
//                             ACCESS is r, w, rw for a descriptor, else -;
//                             OUTCOME is ok, err=E (the call itself failed),
//                             fault=E (made to fail) or kill
//   FAULT_AT=KIND:N:E[,...]   the Nth watched call of KIND fails with errno E
//                             instead of being made (close: after it is made,
//                             as the kernel frees the descriptor anyway). N
//                             may be @NAME: the first call of KIND on NAME,
//                             relative to the root. For read, write and
//                             copy_file_range E may also be "short" (the call
//                             moves half as many bytes) or "zero" (it returns
//                             0 and moves nothing)
//   FAULT_KILL_AT=N[:S]       SIGKILL (or signal S, which install may hold
//                             and act on later) just before the Nth watched
//                             call of any kind
//   FAULT_NO_KERNEL_COPY=1    copy_file_range fails with ENOSYS, unwatched,
//                             so that data goes through read and write
//   FAULT_NO_UNNAMED_FILES=1  an open with O_TMPFILE fails with EOPNOTSUPP,
//                             unwatched, as on a file system without them
//   FAULT_NO_UNNAMED_LINKS=1  a link of an unnamed file (by its descriptor
//                             or its entry in /proc) fails with ENOENT,
//                             unwatched, as on an older kernel for an
//                             ordinary user without /proc
//   FAULT_NO_EXCHANGE=1       renameat2 with RENAME_EXCHANGE fails with
//                             EINVAL, unwatched, as on a file system that
//                             cannot exchange (NFS)
//   FAULT_NO_NOREPLACE=1      renameat2 with RENAME_NOREPLACE likewise
//   FAULT_NO_LINKS=1          every link fails with EPERM, unwatched, as on
//                             a file system without hard links
//
// KIND is one of open, read, write, copy_file_range, ftruncate, chmod,
// chown, acl, rename, link, unlink, mkdir, close. The library takes itself out of
// LD_PRELOAD, so programs that install starts (strip) run without it.

// The real functions are looked up under their own names, whatever the
// build's choice of offset width.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

enum kind {
  OPEN, READ, WRITE, COPY_FILE_RANGE, FTRUNCATE, CHMOD, CHOWN, ACL, RENAME,
  LINK, UNLINK, MKDIR, CLOSE, KIND_COUNT
};

const char* const kind_names[KIND_COUNT] = {
    "open",  "read",  "write",  "copy_file_range", "ftruncate", "chmod", "chown",
    "acl",   "rename", "link",  "unlink",          "mkdir",     "close"};

constexpr int path_size = 4096;
// Faults that are no error number.
constexpr int short_transfer = -1;
constexpr int zero_transfer = -2;
constexpr int max_faults = 8;

constexpr size_t name_size = 256;

struct planned_fault {
  int kind;
  long nth;               // 0: the first call on name instead
  char name[name_size];   // relative to the root
  bool done;
  int error;
};

struct shim_state {
  bool configured = false;
  const char* root = nullptr;
  size_t root_length = 0;
  const char* log = nullptr;
  planned_fault faults[max_faults] = {};
  int fault_count = 0;
  long kill_at = 0;
  int kill_signal = SIGKILL;
  bool no_kernel_copy = false;
  bool no_unnamed_files = false;
  bool no_unnamed_links = false;
  bool no_exchange = false;
  bool no_noreplace = false;
  bool no_links = false;
  long seen[KIND_COUNT] = {};
  long seen_all = 0;
};

// Constant-initialized: a call may come before any constructor has run.
constinit shim_state state;

int kind_named(const char* name, size_t length) {
  for (int k = 0; k < KIND_COUNT; ++k)
    if (strlen(kind_names[k]) == length && strncmp(kind_names[k], name, length) == 0)
      return k;
  return -1;
}

// KIND:N:E entries separated by commas; a malformed one is ignored.
void parse_faults(const char* text) {
  while (text && *text && state.fault_count < max_faults) {
    const char* colon = strchr(text, ':');
    if (!colon) return;
    planned_fault f = {};
    f.kind = kind_named(text, static_cast<size_t>(colon - text));
    char* end;
    if (colon[1] == '@') {
      const char* name_end = strchr(colon + 2, ':');
      if (!name_end || static_cast<size_t>(name_end - colon - 2) >= name_size) return;
      memcpy(f.name, colon + 2, static_cast<size_t>(name_end - colon - 2));
      end = const_cast<char*>(name_end);
    } else {
      f.nth = strtol(colon + 1, &end, 10);
      if (*end != ':' || f.nth <= 0) return;
    }
    if (strncmp(end + 1, "short", 5) == 0) {
      f.error = short_transfer;
      end += 6;
    } else if (strncmp(end + 1, "zero", 4) == 0) {
      f.error = zero_transfer;
      end += 5;
    } else {
      f.error = static_cast<int>(strtol(end + 1, &end, 10));
    }
    if (f.kind >= 0) state.faults[state.fault_count++] = f;
    text = *end == ',' ? end + 1 : nullptr;
  }
}

bool switched_on(const char* variable) {
  const char* value = getenv(variable);
  return value && strcmp(value, "1") == 0;
}

void configure() {
  if (state.configured) return;
  state.configured = true;
  state.root = getenv("FAULT_ROOT");
  if (state.root) state.root_length = strlen(state.root);
  state.log = getenv("FAULT_LOG");
  parse_faults(getenv("FAULT_AT"));
  if (const char* kill_at = getenv("FAULT_KILL_AT")) {
    char* end;
    state.kill_at = strtol(kill_at, &end, 10);
    if (*end == ':') state.kill_signal = static_cast<int>(strtol(end + 1, nullptr, 10));
  }
  state.no_kernel_copy = switched_on("FAULT_NO_KERNEL_COPY");
  state.no_unnamed_files = switched_on("FAULT_NO_UNNAMED_FILES");
  state.no_unnamed_links = switched_on("FAULT_NO_UNNAMED_LINKS");
  state.no_exchange = switched_on("FAULT_NO_EXCHANGE");
  state.no_noreplace = switched_on("FAULT_NO_NOREPLACE");
  state.no_links = switched_on("FAULT_NO_LINKS");
}

__attribute__((constructor)) void take_out_of_children() {
  configure();
  unsetenv("LD_PRELOAD");
}

void* real_function(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    static const char text[] = "fault shim: a real function is missing\n";
    syscall(SYS_write, 2, text, sizeof text - 1);
    syscall(SYS_exit_group, 127);
  }
  return f;
}

// Each wrapper has the real function's type, so the name gives it.
#define REAL(name)                        \
  static const auto real_##name =         \
      reinterpret_cast<decltype(&name)>(real_function(#name))

// The file that a descriptor refers to, without the mark of a removed one.
bool resolve_fd(int fd, char* out) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, path_size - 1);
  if (n < 0) return false;
  out[n] = '\0';
  static const char deleted[] = " (deleted)";
  const size_t length = static_cast<size_t>(n);
  if (length >= sizeof deleted - 1 &&
      strcmp(out + length - (sizeof deleted - 1), deleted) == 0)
    out[length - (sizeof deleted - 1)] = '\0';
  return true;
}

// Where a name leads: DIR/NAME, or NAME itself when it is absolute.
bool resolve(int dir_fd, const char* name, char* out) {
  if (!name) return false;
  if (name[0] == '/') {
    if (strlen(name) >= path_size) return false;
    strcpy(out, name);
    return true;
  }
  char base[path_size];
  if (dir_fd == AT_FDCWD) {
    if (syscall(SYS_getcwd, base, sizeof base) < 0) return false;
  } else if (!resolve_fd(dir_fd, base)) {
    return false;
  }
  // A name too long to resolve is not watched.
  const size_t base_length = strlen(base), name_length = strlen(name);
  if (base_length + 1 + name_length >= path_size) return false;
  memcpy(out, base, base_length);
  out[base_length] = '/';
  memcpy(out + base_length + 1, name, name_length + 1);
  return true;
}

bool below_root(const char* path) {
  return state.root && strncmp(path, state.root, state.root_length) == 0 &&
         path[state.root_length] == '/';
}

const char* access_of(int fd) {
  if (fd < 0) return "-";
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return "-";
  switch (flags & O_ACCMODE) {
    case O_RDONLY: return "r";
    case O_WRONLY: return "w";
    default: return "rw";
  }
}

void append_log(int k, long seq, const char* function, const char* access,
                const char* target, const char* outcome, int error) {
  if (!state.log) return;
  char line[path_size + 128];
  const int n =
      error != 0
          ? snprintf(line, sizeof line, "%s %ld %s %s %s %s=%d\n", kind_names[k],
                     seq, function, access, target, outcome, error)
          : snprintf(line, sizeof line, "%s %ld %s %s %s %s\n", kind_names[k],
                     seq, function, access, target, outcome);
  if (n <= 0) return;
  const long fd = syscall(SYS_openat, AT_FDCWD, state.log,
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  syscall(SYS_write, fd, line, n < static_cast<int>(sizeof line) ? n : sizeof line - 1);
  syscall(SYS_close, fd);
}

// One watched call in progress: what it is, and whether it is to fail.
struct watched {
  int k;
  const char* function;
  bool counted = false;
  long seq = 0;
  int fault = 0;  // errno to fail with, a transfer fault, or 0
  char target[path_size];
  const char* access = "-";
};

void decide(watched& w) {
  w.counted = true;
  w.seq = ++state.seen[w.k];
  const long all = ++state.seen_all;
  if (state.kill_at == all) {
    append_log(w.k, w.seq, w.function, w.access, w.target, "kill", 0);
    syscall(SYS_kill, getpid(), state.kill_signal);
  }
  for (int i = 0; i < state.fault_count; ++i) {
    planned_fault& f = state.faults[i];
    if (f.kind != w.k || f.done) continue;
    const bool hit = f.nth != 0 ? f.nth == w.seq
                                : strcmp(w.target + state.root_length + 1, f.name) == 0;
    if (!hit) continue;
    f.done = true;
    w.fault = f.error;
  }
}

bool watch_name(watched& w, int k, const char* function, int dir_fd,
                const char* name) {
  configure();
  w.k = k;
  w.function = function;
  if (resolve(dir_fd, name, w.target) && below_root(w.target)) decide(w);
  return w.counted;
}

bool watch_fd(watched& w, int k, const char* function, int fd) {
  configure();
  w.k = k;
  w.function = function;
  if (fd >= 0 && resolve_fd(fd, w.target) && below_root(w.target)) {
    w.access = access_of(fd);
    decide(w);
  }
  return w.counted;
}

// Logs the call's outcome and returns its result with its errno.
template <typename T>
T finish(const watched& w, T result) {
  const int saved = errno;
  if (w.counted) {
    if (w.fault == short_transfer || w.fault == zero_transfer)
      append_log(w.k, w.seq, w.function, w.access, w.target,
                 w.fault == short_transfer ? "fault=short" : "fault=zero", 0);
    else if (w.fault != 0)
      append_log(w.k, w.seq, w.function, w.access, w.target, "fault", w.fault);
    else if (result < 0)
      append_log(w.k, w.seq, w.function, w.access, w.target, "err", saved);
    else
      append_log(w.k, w.seq, w.function, w.access, w.target, "ok", 0);
  }
  errno = w.fault > 0 ? w.fault : saved;
  return result;
}

template <typename T>
T fail(const watched& w) {
  return finish(w, static_cast<T>(-1));
}

bool takes_mode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t mode_argument(int flags, va_list args) {
  return takes_mode(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

// Declared here: the headers show them only under other settings.
int __open_2(const char*, int);
int __open64_2(const char*, int);
int __openat_2(int, const char*, int);
int __openat64_2(int, const char*, int);
int open64(const char*, int, ...);
int openat64(int, const char*, int, ...);
int creat64(const char*, mode_t);
int ftruncate64(int, off64_t);
int truncate64(const char*, off64_t);
ssize_t __read_chk(int, void*, size_t, size_t);

#define OPEN_AT(function, real_name, dir_fd, name, flags, mode)              \
  do {                                                                       \
    REAL(real_name);                                                         \
    configure();                                                             \
    if (state.no_unnamed_files && ((flags) & O_TMPFILE) == O_TMPFILE) {      \
      errno = EOPNOTSUPP;                                                    \
      return -1;                                                             \
    }                                                                        \
    watched w;                                                               \
    if (watch_name(w, OPEN, function, dir_fd, name) && w.fault > 0) return fail<int>(w); \
    return finish(w, real_##real_name(dir_fd, name, flags, mode));           \
  } while (0)

int open(const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  OPEN_AT("open", openat, AT_FDCWD, name, flags, mode);
}

int open64(const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  OPEN_AT("open64", openat64, AT_FDCWD, name, flags, mode);
}

int openat(int dir_fd, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  OPEN_AT("openat", openat, dir_fd, name, flags, mode);
}

int openat64(int dir_fd, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  OPEN_AT("openat64", openat64, dir_fd, name, flags, mode);
}

int __open_2(const char* name, int flags) {
  OPEN_AT("__open_2", openat, AT_FDCWD, name, flags, 0);
}
int __open64_2(const char* name, int flags) {
  OPEN_AT("__open64_2", openat64, AT_FDCWD, name, flags, 0);
}
int __openat_2(int dir_fd, const char* name, int flags) {
  OPEN_AT("__openat_2", openat, dir_fd, name, flags, 0);
}
int __openat64_2(int dir_fd, const char* name, int flags) {
  OPEN_AT("__openat64_2", openat64, dir_fd, name, flags, 0);
}
int creat(const char* name, mode_t mode) {
  OPEN_AT("creat", openat, AT_FDCWD, name, O_WRONLY | O_CREAT | O_TRUNC, mode);
}
int creat64(const char* name, mode_t mode) {
  OPEN_AT("creat64", openat64, AT_FDCWD, name, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

// A call through a descriptor: KIND, the function's name, its descriptor,
// then the call of the real function.
#define FD_CALL(k, name, fd, result_type, ...)                \
  do {                                                        \
    REAL(name);                                               \
    watched w;                                                \
    if (watch_fd(w, k, #name, fd) && w.fault > 0) return fail<result_type>(w); \
    return finish(w, real_##name(__VA_ARGS__));               \
  } while (0)

// A call by name relative to a directory descriptor.
#define NAME_CALL(k, name, dir_fd, file, ...)                 \
  do {                                                        \
    REAL(name);                                               \
    watched w;                                                \
    if (watch_name(w, k, #name, dir_fd, file) && w.fault > 0) return fail<int>(w); \
    return finish(w, real_##name(__VA_ARGS__));               \
  } while (0)

// A transfer fault: half the count (at least one byte), or nothing at all.
#define TRANSFER_CALL(k, name, fd, count, ...)                        \
  do {                                                                \
    REAL(name);                                                       \
    watched w;                                                        \
    if (watch_fd(w, k, #name, fd) && w.fault > 0) return fail<ssize_t>(w); \
    if (w.fault == zero_transfer) return finish(w, ssize_t{0});       \
    if (w.fault == short_transfer && count > 1) count /= 2;           \
    return finish(w, real_##name(__VA_ARGS__));                       \
  } while (0)

ssize_t read(int fd, void* buffer, size_t count) {
  TRANSFER_CALL(READ, read, fd, count, fd, buffer, count);
}
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size) {
  FD_CALL(READ, __read_chk, fd, ssize_t, fd, buffer, count, size);
}
ssize_t readv(int fd, const struct iovec* vector, int count) {
  FD_CALL(READ, readv, fd, ssize_t, fd, vector, count);
}
ssize_t write(int fd, const void* buffer, size_t count) {
  TRANSFER_CALL(WRITE, write, fd, count, fd, buffer, count);
}
ssize_t writev(int fd, const struct iovec* vector, int count) {
  FD_CALL(WRITE, writev, fd, ssize_t, fd, vector, count);
}

ssize_t copy_file_range(int in, loff_t* in_offset, int out, loff_t* out_offset,
                        size_t length, unsigned int flags) {
  configure();
  if (state.no_kernel_copy) {
    errno = ENOSYS;
    return -1;
  }
  // Counted by the destination, where a failure loses data.
  TRANSFER_CALL(COPY_FILE_RANGE, copy_file_range, out, length, in, in_offset,
                out, out_offset, length, flags);
}

int ftruncate(int fd, off_t length) {
  FD_CALL(FTRUNCATE, ftruncate, fd, int, fd, length);
}
int ftruncate64(int fd, off64_t length) {
  FD_CALL(FTRUNCATE, ftruncate64, fd, int, fd, length);
}
int truncate(const char* name, off_t length) {
  NAME_CALL(FTRUNCATE, truncate, AT_FDCWD, name, name, length);
}
int truncate64(const char* name, off64_t length) {
  NAME_CALL(FTRUNCATE, truncate64, AT_FDCWD, name, name, length);
}

int fchmod(int fd, mode_t mode) {
  FD_CALL(CHMOD, fchmod, fd, int, fd, mode);
}
int chmod(const char* name, mode_t mode) {
  NAME_CALL(CHMOD, chmod, AT_FDCWD, name, name, mode);
}
int fchmodat(int dir_fd, const char* name, mode_t mode, int flags) {
  NAME_CALL(CHMOD, fchmodat, dir_fd, name, dir_fd, name, mode, flags);
}

int fchown(int fd, uid_t owner, gid_t group) {
  FD_CALL(CHOWN, fchown, fd, int, fd, owner, group);
}
int chown(const char* name, uid_t owner, gid_t group) {
  NAME_CALL(CHOWN, chown, AT_FDCWD, name, name, owner, group);
}
int lchown(const char* name, uid_t owner, gid_t group) {
  NAME_CALL(CHOWN, lchown, AT_FDCWD, name, name, owner, group);
}
int fchownat(int dir_fd, const char* name, uid_t owner, gid_t group, int flags) {
  NAME_CALL(CHOWN, fchownat, dir_fd, name, dir_fd, name, owner, group, flags);
}

// Access control lists are set as extended attributes, whether libacl is
// linked in or shared; other attributes are not watched.
bool is_acl_attribute(const char* attribute) {
  return attribute && strncmp(attribute, "system.posix_acl_", 17) == 0;
}

int fsetxattr(int fd, const char* attribute, const void* value, size_t size,
              int flags) {
  if (!is_acl_attribute(attribute))
    return static_cast<int>(syscall(SYS_fsetxattr, fd, attribute, value, size, flags));
  FD_CALL(ACL, fsetxattr, fd, int, fd, attribute, value, size, flags);
}
int setxattr(const char* name, const char* attribute, const void* value,
             size_t size, int flags) {
  if (!is_acl_attribute(attribute))
    return static_cast<int>(syscall(SYS_setxattr, name, attribute, value, size, flags));
  NAME_CALL(ACL, setxattr, AT_FDCWD, name, name, attribute, value, size, flags);
}

// Counted by the name that goes away.
int rename(const char* from, const char* to) {
  NAME_CALL(RENAME, rename, AT_FDCWD, from, from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  NAME_CALL(RENAME, renameat, from_dir, from, from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned int flags) {
  configure();
  if ((state.no_exchange && (flags & RENAME_EXCHANGE) != 0) ||
      (state.no_noreplace && (flags & RENAME_NOREPLACE) != 0)) {
    errno = EINVAL;
    return -1;
  }
  NAME_CALL(RENAME, renameat2, from_dir, from, from_dir, from, to_dir, to, flags);
}

// Counted by the name that comes into being.
int link(const char* from, const char* to) {
  configure();
  if (state.no_links) {
    errno = EPERM;
    return -1;
  }
  NAME_CALL(LINK, link, AT_FDCWD, to, from, to);
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  configure();
  if (state.no_links) {
    errno = EPERM;
    return -1;
  }
  if (state.no_unnamed_links &&
      ((flags & AT_EMPTY_PATH) != 0 || strncmp(from, "/proc/", 6) == 0)) {
    errno = ENOENT;
    return -1;
  }
  NAME_CALL(LINK, linkat, to_dir, to, from_dir, from, to_dir, to, flags);
}

int unlink(const char* name) {
  NAME_CALL(UNLINK, unlink, AT_FDCWD, name, name);
}
int unlinkat(int dir_fd, const char* name, int flags) {
  NAME_CALL(UNLINK, unlinkat, dir_fd, name, dir_fd, name, flags);
}
int remove(const char* name) {
  NAME_CALL(UNLINK, remove, AT_FDCWD, name, name);
}

int mkdir(const char* name, mode_t mode) {
  NAME_CALL(MKDIR, mkdir, AT_FDCWD, name, name, mode);
}
int mkdirat(int dir_fd, const char* name, mode_t mode) {
  NAME_CALL(MKDIR, mkdirat, dir_fd, name, dir_fd, name, mode);
}

// The kernel frees the descriptor even when close reports an error, so a
// failed close is made first and then reported.
int close(int fd) {
  REAL(close);
  watched w;
  watch_fd(w, CLOSE, "close", fd);
  const int result = real_close(fd);
  if (w.fault > 0) return fail<int>(w);
  return finish(w, result);
}

}  // extern "C"
