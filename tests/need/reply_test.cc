// How the daemon's answer becomes the client's exit status.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "client_test.h"

namespace {

using namespace need_test;

class need_reply : public client_test {};

struct reply_row {
  std::vector<std::string> argv;
  int32_t command;
  int signal_number;
  int status;
  std::string err;
  bool unprivileged = false;
};

TEST_F(need_reply, every_answer_gives_its_exit_status) {
  ASSERT_TRUE(daemon.listen());
  const reply_row rows[] = {
      {{"need", "a"}, 1, SIGUSR1, 0, ""},
      {{"need", "a"}, 1, SIGUSR2, 2, ""},
      {{"need", "a"}, 1, SIGIO, 1, ""},
      {{"need", "-r", "a"}, 2, SIGUSR1, 0, ""},
      {{"need", "-r"}, 2, SIGUSR2, 2, ""},
      {{"need", "-r", "a"}, 2, SIGIO, 1, ""},
      {{"client"}, 0, SIGUSR1, 0, ""},
      {{"client"}, 0, SIGUSR2, 2, ""},
      {{"client"}, 0, SIGIO, 1, ""},
      {{"provide", "a"}, 4, SIGUSR1, 1, ""},
      {{"provide", "a"}, 4, SIGUSR2, 0, ""},
      {{"provide", "a"}, 4, SIGIO, 2, "Error\n"},
      {{"need", "a"}, 1, SIGUSR2, 2, "", true},
      {{"need", "-p", "a"}, 4, SIGIO, 2, "Error\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argv[0] + (row.argv.size() > 1 ? " " + row.argv[1] : "") +
                 ", signal " + std::to_string(row.signal_number) +
                 (row.unprivileged ? ", ordinary user" : ""));
    harness::run_spec spec = client_spec(world, "need", row.argv);
    spec.unprivileged = row.unprivileged;
    harness::running client = harness::spawn(spec);
    request_record record;
    if (daemon.receive(record) && record.pid == client.pid) {
      EXPECT_EQ(record.command, row.command);
      kill(client.pid, row.signal_number);
    } else {
      ADD_FAILURE() << "no request from the client";
      kill(client.pid, SIGKILL);
    }
    EXPECT_RUN(harness::wait(client), row.status, "", row.err);
  }
}

// The answer comes while the client is still waiting to open the control
// FIFO, long before it suspends itself: it must be kept, not lost.
TEST_F(need_reply, answer_before_the_wait_is_kept) {
  harness::running client =
      harness::spawn(client_spec(world, "need", {"need", "early"}));
  if (!wait_until_replies_blocked(client.pid)) {
    ADD_FAILURE() << "the client never blocked its reply signals";
    kill(client.pid, SIGKILL);
    harness::wait(client);
    return;
  }
  kill(client.pid, SIGUSR2);
  ASSERT_TRUE(daemon.listen());
  request_record record;
  if (daemon.receive(record)) {
    EXPECT_TRUE(is_request(record, 1, client.pid, "early"));
  }
  EXPECT_RUN(harness::wait(client), 2, "", "");
}

}  // namespace
