#include "need/control_fifo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "need/unique_fd.h"

bool send_request(const service_request& request) {
  // No O_CREAT: without a daemon there must be no file of that name either.
  unique_fd control(open(control_fifo_path, O_WRONLY));
  if (!control.is_open()) {
    fprintf(stderr, "Error opening\t%s\n", strerror(errno));
    return false;
  }
  // A single write, so that the record reaches the daemon whole even when
  // other clients write at the same time.
  ssize_t written = write(control.fd, &request, sizeof request);
  if (written != static_cast<ssize_t>(sizeof request)) {
    // A short write sets no error number of its own.
    int error = written < 0 ? errno : EIO;
    fprintf(stderr, "Error writing\t%s\n", strerror(error));
    return false;
  }
  return true;
}
