/*
 * Turns the daemon's answer, which comes as a signal, into an exit status. The handler only stores
 * the signal number in reply_signal, the wait loop sleeps until that is nonzero, and a switch maps
 * number and request code to the status.
 */
#include "need/reply_signals.h"

#include <cassert>
#include <cstdio>

volatile sig_atomic_t reply_signal = 0;

void on_reply_signal(int signal_number) { reply_signal = signal_number; }

namespace {

constexpr int reply_signals[] = {SIGUSR1, SIGUSR2, SIGIO};

}  // namespace

void prepare_reply_signals() {
  sigset_t replies;
  sigemptyset(&replies);
  for (int number : reply_signals) sigaddset(&replies, number);
  sigprocmask(SIG_BLOCK, &replies, nullptr);

  struct sigaction action = {};
  action.sa_handler = on_reply_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int number : reply_signals) sigaction(number, &action, nullptr);
}

int wait_for_reply() {
  sigset_t none;
  // An empty mask lets every signal end the suspension, so the caller's loop sleeps again unless
  // on_reply_signal was what ran.
  sigemptyset(&none);
  while (reply_signal == 0) sigsuspend(&none);
  return reply_signal;
}

int exit_status_for_reply(request_code code, int signal_number) {
  const bool provide = code == REQUEST_PROVIDE;
  switch (signal_number) {
    case SIGUSR1:
      return provide ? 1 : 0;
    case SIGUSR2:
      return provide ? 0 : 2;
    case SIGIO:
      return provide ? 2 : 1;
  }
  // The negated literal is false, so this aborts; with NDEBUG defined the status is 1.
  assert(!"a reply signal without a handler");
  return 1;
}

int receive_reply(request_code code) {
  int signal_number = wait_for_reply();
  if (code == REQUEST_PROVIDE && signal_number == SIGIO)
    fputs("Error\n", stderr);
  return exit_status_for_reply(code, signal_number);
}
