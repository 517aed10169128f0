// A /proc file open for reading, closed when the owner goes away.
#pragma once

#include <fcntl.h>
#include <unistd.h>

struct proc_file {
  int fd;  // -1 when the file could not be opened

  explicit proc_file(const char* path) : fd(open(path, O_RDONLY | O_CLOEXEC)) {}
  ~proc_file() {
    if (fd >= 0) close(fd);
  }
  proc_file(const proc_file&) = delete;
  proc_file& operator=(const proc_file&) = delete;

  bool is_open() const { return fd >= 0; }
};
