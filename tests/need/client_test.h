// SPDX-License-Identifier: MIT
// The fixture of the client's end-to-end tests: a private world for the
// client (its own /dev/initctl and /tmp) and the daemon stand-in serving
// it. Without permission to make mount namespaces the tests skip.
#pragma once

#include <sched.h>
#include <signal.h>

#include "harness.h"
#include "initctl_stand_in.h"
#include "private_mounts.h"

namespace need_test {

// What each answer of the daemon makes of a client: the exit status of a
// request that waits (need, -r, code 0) and of provide, and what provide
// prints.
struct reply_meaning {
  int signal_number;
  int waiting_status;
  int provide_status;
  const char* provide_err;

  int status(bool provide) const {
    return provide ? provide_status : waiting_status;
  }
  const char* err(bool provide) const { return provide ? provide_err : ""; }
};

inline constexpr reply_meaning reply_meanings[] = {
    {SIGUSR1, 0, 1, ""},
    {SIGUSR2, 2, 0, ""},
    {SIGIO, 1, 2, "Error\n"},
};

inline const reply_meaning& meaning_of(int signal_number) {
  for (const auto& meaning : reply_meanings)
    if (meaning.signal_number == signal_number) return meaning;
  ADD_FAILURE() << "no reply signal: " << signal_number;
  return reply_meanings[0];
}

// Ends a client that the test cannot lead to its answer, so that nothing
// waits for it.
inline void end_client(harness::running& client) {
  kill(client.pid, SIGKILL);
  harness::wait(client);
}

class client_test : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_UNLESS_CLIENT_WORLD(); }
  client_world world;
  initctl_stand_in daemon{world.initctl()};
};

}  // namespace need_test
