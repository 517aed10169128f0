// SPDX-License-Identifier: MIT
/* Preloaded into install: a state that a caller may hand on through exec,
   which the harness (it starts every program with default dispositions, and
   drops privileges just before exec) cannot leave itself, set before main:
     START_STATE=sigchld_ignored   SIGCHLD is ignored
     START_STATE=no_processes      no process can be created: fork fails
                                   with EAGAIN (root is not held to this)
     START_STATE=child_aborts_in_mkdir
                                   SIGABRT is ignored, and a process that
                                   install forks dies by abort() when it
                                   calls mkdir (without a core file)
   The library takes itself and its variable out of the environment, so
   that strip, a program of another build, never loads it. */
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* The process that install started as, when children abort in mkdir. */
static pid_t started_as = 0;

__attribute__((constructor)) static void set_start_state(void) {
  const char* state = getenv("START_STATE");
  if (state && strcmp(state, "sigchld_ignored") == 0) signal(SIGCHLD, SIG_IGN);
  if (state && strcmp(state, "no_processes") == 0) {
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_NPROC, &none);
  }
  if (state && strcmp(state, "child_aborts_in_mkdir") == 0) {
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(SIGABRT, SIG_IGN);
    started_as = getpid();
  }
  unsetenv("START_STATE");
  unsetenv("LD_PRELOAD");
}

int mkdir(const char* name, mode_t mode) {
  if (started_as != 0 && getpid() != started_as) abort();
  int (*real)(const char*, mode_t) =
      (int (*)(const char*, mode_t))dlsym(RTLD_NEXT, "mkdir");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(name, mode);
}
