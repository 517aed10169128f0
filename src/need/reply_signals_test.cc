/*
 * Checks the table from reply signal to exit status, then runs the real blocking and waiting with
 * a signal the test raises itself. Mask, handlers and reply_signal are process-wide, so the second
 * test saves or resets them.
 */
#include "need/reply_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(reply_signals, exit_status_table) {
  struct row {
    int signal_number, waiting_status, provide_status;
  } const rows[] = {{SIGUSR1, 0, 1}, {SIGUSR2, 2, 0}, {SIGIO, 1, 2}};
  for (const auto& r : rows) {
    // These codes share one column: SIGUSR2 gives 2 for each of them but 0 for REQUEST_PROVIDE.
    for (request_code code : {REQUEST_NONE, REQUEST_NEED, REQUEST_R_SWITCH})
      EXPECT_EQ(exit_status_for_reply(code, r.signal_number), r.waiting_status)
          << "code " << code << ", signal " << r.signal_number;
    EXPECT_EQ(exit_status_for_reply(REQUEST_PROVIDE, r.signal_number),
              r.provide_status)
        << "signal " << r.signal_number;
  }
}

// A reply raised before the wait begins stays pending and ends the wait.
TEST(reply_signals, early_reply_is_kept_for_the_wait) {
  sigset_t saved_mask;
  // With a null new set the call only reads the current mask.
  sigprocmask(SIG_SETMASK, nullptr, &saved_mask);
  struct sigaction saved[3];
  const int numbers[] = {SIGUSR1, SIGUSR2, SIGIO};
  for (int i = 0; i < 3; ++i) sigaction(numbers[i], nullptr, &saved[i]);

  // A number left from an earlier reply would make wait_for_reply return without suspending.
  reply_signal = 0;
  prepare_reply_signals();
  raise(SIGUSR2);
  EXPECT_EQ(reply_signal, 0);  // blocked: not yet delivered
  EXPECT_EQ(wait_for_reply(), SIGUSR2);

  sigset_t now;
  sigprocmask(SIG_SETMASK, nullptr, &now);
  EXPECT_TRUE(sigismember(&now, SIGUSR1) && sigismember(&now, SIGUSR2) &&
              sigismember(&now, SIGIO))
      << "the suspension must restore the blocked mask";

  for (int i = 0; i < 3; ++i) sigaction(numbers[i], &saved[i], nullptr);
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  reply_signal = 0;
}

}  // namespace
