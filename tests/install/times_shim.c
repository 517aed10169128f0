// SPDX-License-Identifier: MIT
/* Preloaded into install: every setting of file times fails with EPERM,
   through a descriptor or a name (with TIMES_SHIM_ONLY_DESCRIPTORS=1 only
   through a descriptor: names work), so that the runs show what a failure
   to preserve times does. Written in C: the C library's declarations carry
   redirections (64-bit times on i386) that a definition here takes over.
   The library takes itself out of the environment, so that strip, a
   program of another build, never loads it. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

__attribute__((constructor)) static void leave_the_environment(void) {
  unsetenv("LD_PRELOAD");
}

int futimens(int fd, const struct timespec times[2]) {
  (void)fd;
  (void)times;
  errno = EPERM;
  return -1;
}

int utimensat(int dirfd, const char* name, const struct timespec times[2],
              int flags) {
  const char* only = getenv("TIMES_SHIM_ONLY_DESCRIPTORS");
  if (only && only[0] == '1') {
    int (*real)(int, const char*, const struct timespec*, int) =
        (int (*)(int, const char*, const struct timespec*, int))dlsym(RTLD_NEXT, "utimensat");
    if (real) return real(dirfd, name, times, flags);
  }
  errno = EPERM;
  return -1;
}
