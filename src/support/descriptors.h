// SPDX-License-Identifier: MIT
// The descriptors that the programs open: never one of the three standard
// ones, where a later write meant for a stream would land in the file, and
// each held by an owner, so that every early return closes it. A header
// alone, so that a program that links nothing else of the tree (need) can
// use it too.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// openat(dir_fd, name, flags, mode), but never 0, 1 or 2: such a
// descriptor is moved to the lowest free one from 3 up. -1 with errno set
// on failure.
inline int open_above_std_fds(const char* name, int flags, mode_t mode = 0,
                              int dir_fd = AT_FDCWD) {
  const int fd = openat(dir_fd, name, flags, mode);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  // The duplicate keeps a requested close-on-exec, which F_DUPFD drops.
  const int command = (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD;
  const int moved = fcntl(fd, command, STDERR_FILENO + 1);
  const int dup_errno = errno;
  close(fd);
  errno = dup_errno;
  return moved;
}

// A descriptor's entry in /proc, which names the very file it is open on:
// how a file without a name, or one reached only by an O_PATH handle, is
// given to calls that take a name.
struct proc_fd_path {
  char text[sizeof "/proc/self/fd/" + 3 * sizeof(int)];
  explicit proc_fd_path(int fd) {
    snprintf(text, sizeof text, "/proc/self/fd/%d", fd);
  }
};

// Where the closing can fail in a way that must be reported (a file just
// written), the owner closes through close_now() and looks at the result.
class unique_fd {
 public:
  explicit unique_fd(int fd) : fd_(fd) {}  // -1: owns nothing
  unique_fd(unique_fd&& other) : fd_(other.fd_) { other.fd_ = -1; }
  unique_fd& operator=(unique_fd&& other) {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }

  // The descriptor, which the caller now owns.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // close()'s result; the owner owns nothing afterwards.
  int close_now() {
    const int result = close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  void reset() {
    if (fd_ >= 0) close(fd_);
  }

  int fd_;
};
