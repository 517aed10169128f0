// SPDX-License-Identifier: MIT
// Owner of one open descriptor, so that every early return closes it.
// Where the closing can fail in a way that must be reported (a file just
// written), the owner closes through close_now() and looks at the result.
#pragma once

#include <unistd.h>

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
