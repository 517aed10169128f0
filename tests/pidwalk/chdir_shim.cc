// SPDX-License-Identifier: MIT
// Preloaded into pidwalk: a change of directory to the path named by
// PIDWALK_FAIL_CHDIR fails with EACCES, while the files below it still open,
// which is what pidwalk sees of a process hidden from it.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int chdir(const char* path) {
  const char* refused = getenv("PIDWALK_FAIL_CHDIR");
  if (refused && strcmp(path, refused) == 0) {
    errno = EACCES;
    return -1;
  }
  return static_cast<int>(syscall(SYS_chdir, path));
}
