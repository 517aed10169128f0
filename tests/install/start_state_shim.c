/* Preloaded into install: a state that a caller may hand on through exec,
   which the harness (it starts every program with default dispositions, and
   drops privileges just before exec) cannot leave itself, set before main:
     START_STATE=sigchld_ignored   SIGCHLD is ignored
     START_STATE=no_processes      no process can be created: fork fails
                                   with EAGAIN (root is not held to this)
   The library takes itself and its variable out of the environment, so
   that strip, a program of another build, never loads it. */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

__attribute__((constructor)) static void set_start_state(void) {
  const char* state = getenv("START_STATE");
  if (state && strcmp(state, "sigchld_ignored") == 0) signal(SIGCHLD, SIG_IGN);
  if (state && strcmp(state, "no_processes") == 0) {
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_NPROC, &none);
  }
  unsetenv("START_STATE");
  unsetenv("LD_PRELOAD");
}
