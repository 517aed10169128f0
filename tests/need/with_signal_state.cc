// SPDX-License-Identifier: MIT
// Starts a program with one signal as a parent can leave it behind:
//   with_signal_state pending|ignored SIGNAL PROGRAM ARGV0 [ARGUMENT...]
// "pending" blocks SIGNAL and sends it to itself, "ignored" ignores it; both
// survive the exec.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 5) {
    fputs("usage: with_signal_state pending|ignored SIGNAL PROGRAM ARGV0...\n",
          stderr);
    return 127;
  }
  const int number = atoi(argv[2]);
  if (strcmp(argv[1], "pending") == 0) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) < 0 || raise(number) != 0)
      return 127;
  } else if (strcmp(argv[1], "ignored") == 0) {
    if (signal(number, SIG_IGN) == SIG_ERR) return 127;
  } else {
    return 127;
  }
  execv(argv[3], argv + 4);
  perror(argv[3]);
  return 127;
}
