// SPDX-License-Identifier: MIT
// Preloaded into pidwalk: a change of directory to the path named by
// PIDWALK_FAIL_CHDIR fails with EACCES, while the files below it still open,
// which is what pidwalk sees of a process hidden from it. One to the
// /proc/PID named by PIDWALK_END_BEFORE_CHDIR first ends that process and
// waits until its directory is gone, as for a process that ends between
// two probes.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

void end_process(const char* proc_dir) {
  kill(atoi(proc_dir + strlen("/proc/")), SIGKILL);
  // Its parent, the namespace's init, reaps it; ten seconds at most.
  const timespec pause = {0, 1000000};
  for (int waited = 0; waited < 10000 && access(proc_dir, F_OK) == 0; ++waited)
    nanosleep(&pause, nullptr);
}

}  // namespace

extern "C" int chdir(const char* path) {
  const char* refused = getenv("PIDWALK_FAIL_CHDIR");
  if (refused && strcmp(path, refused) == 0) {
    errno = EACCES;
    return -1;
  }
  const char* ending = getenv("PIDWALK_END_BEFORE_CHDIR");
  if (ending && strcmp(path, ending) == 0) end_process(path);
  return static_cast<int>(syscall(SYS_chdir, path));
}
