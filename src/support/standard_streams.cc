// SPDX-License-Identifier: MIT
#include "support/standard_streams.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>

#include "support/diagnostics.h"

int finish_stream(FILE* stream) {
  const bool pending = __fpending(stream) != 0;
  const bool had_error = ferror(stream) != 0;
  const bool close_failed = fclose(stream) != 0;
  // A descriptor that was never open (EBADF) loses nothing unless there was
  // output waiting for it.
  if (had_error || (close_failed && (pending || errno != EBADF))) {
    if (!close_failed) errno = 0;
    return -1;
  }
  return 0;
}

void close_standard_streams() {
  if (finish_stream(stdout) != 0) {
    // Standard output is gone now, so no flush of it may come first.
    write_diagnostic(errno, "%s", "write error");
    _exit(exit_failure_status);
  }
  if (finish_stream(stderr) != 0) _exit(exit_failure_status);
}
