// SPDX-License-Identifier: MIT
// How the daemon's answer becomes the client's exit status, and which
// signals count as the answer.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client_test.h"
#include "harness.h"

namespace {

using namespace need_test;

class Reply : public client_test {
 protected:
  // Receives the client's request and answers it with SIGNAL_NUMBER.
  void answer(harness::running& client, int32_t command, int signal_number) {
    request_record record;
    if (daemon.receive(record) && record.pid == client.pid) {
      EXPECT_EQ(record.command, command);
      kill(client.pid, signal_number);
    } else {
      ADD_FAILURE() << "no request from the client";
      kill(client.pid, SIGKILL);
    }
  }

  // Whether the client got as far as the test needs; if not, the test fails
  // saying what the client never did, and the client is ended.
  static bool reached(harness::running& client, bool got_there,
                      const char* what) {
    if (got_there) return true;
    ADD_FAILURE() << "the client never " << what;
    end_client(client);
    return false;
  }
};

struct invocation {
  std::vector<std::string> argv;
  int32_t command;
  bool unprivileged = false;
};

std::string describe(const invocation& call) {
  std::string shown;
  for (const auto& word : call.argv) shown += (shown.empty() ? "" : " ") + word;
  return shown + (call.unprivileged ? ", ordinary user" : "");
}

TEST_F(Reply, EveryAnswerGivesItsExitStatus) {
  ASSERT_TRUE(daemon.listen());
  const invocation calls[] = {
      {{"need", "a"}, 1},
      {{"need", "-r", "a"}, 2},
      {{"need", "-r"}, 2},
      {{"client"}, 0},
      {{"provide", "a"}, 4},
      {{"need", "a"}, 1, true},
      {{"need", "-p", "a"}, 4, true},
  };
  for (const auto& call : calls) {
    for (const auto& meaning : reply_meanings) {
      SCOPED_TRACE(describe(call) + ", signal " +
                   std::to_string(meaning.signal_number));
      harness::run_spec spec = client_spec(world, "need", call.argv);
      spec.unprivileged = call.unprivileged;
      harness::running client = harness::spawn(spec);
      answer(client, call.command, meaning.signal_number);
      const bool provide = call.command == 4;
      EXPECT_RUN(harness::wait(client), meaning.status(provide), "",
                 meaning.err(provide));
    }
  }
}

// A reply signal left pending by the parent answers nothing: the client
// waits for the daemon's.
TEST_F(Reply, PendingFromTheParentIsDiscarded) {
  ASSERT_TRUE(daemon.listen());
  struct row {
    invocation call;
    int stale, answer;
  } const rows[] = {
      {{{"need", "a"}, 1}, SIGUSR1, SIGUSR2},
      {{{"provide", "a"}, 4}, SIGUSR2, SIGIO},
      {{{"need", "-r"}, 2}, SIGIO, SIGUSR1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(describe(r.call) + ", signal " + std::to_string(r.stale) +
                 " pending");
    harness::running client = harness::spawn(client_spec_with_signal(
        world, "need", r.call.argv, inherited_signal::PENDING, r.stale));
    answer(client, r.call.command, r.answer);
    const bool provide = r.call.command == 4;
    EXPECT_RUN(harness::wait(client), meaning_of(r.answer).status(provide), "",
               meaning_of(r.answer).err(provide));
  }
}

// A signal that comes while the client still waits to open the control
// FIFO comes before the request, so it is no answer either.
TEST_F(Reply, SignalBeforeTheRequestIsDiscarded) {
  harness::running client =
      harness::spawn(client_spec(world, "need", {"need", "early"}));
  if (!reached(client, wait_until_replies_blocked(client.pid),
               "blocked its reply signals"))
    return;
  kill(client.pid, SIGUSR2);
  ASSERT_TRUE(daemon.listen());
  answer(client, 1, SIGUSR1);
  EXPECT_RUN(harness::wait(client), 0, "", "");
}

// An answer that comes once the request is on its way, before the client
// suspends itself, must be kept, not lost.
TEST_F(Reply, AnswerBeforeTheWaitIsKept) {
  ASSERT_TRUE(daemon.listen());
  const size_t filler = daemon.fill();
  harness::running client =
      harness::spawn(client_spec(world, "need", {"need", "early"}));
  if (!reached(client, wait_until_writing(client.pid),
               "started writing its request"))
    return;
  kill(client.pid, SIGUSR2);
  EXPECT_TRUE(daemon.drain(filler));
  request_record record;
  if (daemon.receive(record)) {
    EXPECT_TRUE(is_request(record, 1, client.pid, "early"));
  }
  EXPECT_RUN(harness::wait(client), 2, "", "");
}

}  // namespace
