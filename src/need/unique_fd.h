// Owns one open descriptor and closes it when it goes out of scope.
#pragma once

#include <unistd.h>

struct unique_fd {
  int fd = -1;

  explicit unique_fd(int descriptor) : fd(descriptor) {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() {
    if (fd >= 0) close(fd);
  }
  bool is_open() const { return fd >= 0; }
};
