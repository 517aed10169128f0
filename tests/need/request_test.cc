// SPDX-License-Identifier: MIT
// What the client puts into its request record, and the command lines on
// which it sends nothing at all.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "client_test.h"

namespace {

using namespace need_test;

// The daemon listens before either test starts a client, so the checks for silence are made with a
// reader in place.
class Request : public client_test {
 protected:
  void SetUp() override {
    client_test::SetUp();
    // A skip in the base class only returns from its own SetUp, so without this check the fixture
    // would go on to use the daemon after the skip.
    if (IsSkipped()) return;
    ASSERT_TRUE(daemon.listen());
  }
};

// PROGRAM picks the file that is run, while argv[0] is free to differ. The rows expect the command
// to follow argv[0] and the switch: bin/need run as "provide -r abc" sends 2, and run as
// "init-client" sends 0 with an empty name.
struct sent_row {
  std::string program;  // as named in bin/
  std::vector<std::string> argv;
  int32_t command;
  std::string name;
  int status;  // after the answer SIGUSR1
};

std::string describe_argv(const std::vector<std::string>& argv) {
  std::string shown;
  for (const auto& word : argv)
    shown += (shown.empty() ? "" : " ") + word.substr(0, 40);
  return shown;
}

TEST_F(Request, NamesAndSwitchesFillEveryField) {
  // The longest name accepted; the refusal test uses 4080 bytes, one more.
  const std::string longest(4079, 's');
  const std::string provide = harness::program_path("provide");
  const std::string display = harness::program_path("display-services");
  const sent_row rows[] = {
      {"need", {"/sbin/need", "foo"}, 1, "foo", 0},
      {"need", {"need", "net", "ignored"}, 1, "net", 0},
      {"need", {"need", ""}, 1, "", 0},
      {"need", {"need", longest}, 1, longest, 0},
      {"provide", {provide, "lo"}, 4, "lo", 1},
      {"display-services", {display, "-n", "foo"}, 1, "foo", 0},
      {"need", {"need", "-p", "x"}, 4, "x", 1},
      {"need", {"need", "-need", "x"}, 1, "x", 0},
      {"need", {"/sbin/need", "-r"}, 2, "", 0},
      {"need", {"provide", "-r", "abc", "more"}, 2, "abc", 0},
      {"need", {"need", "-rx", "-p"}, 2, "-p", 0},
      {"need", {"need", "-r", longest}, 2, longest, 0},
      {"need", {"/usr/sbin/needs", "foo"}, 0, "", 0},
      {"need", {"init-client"}, 0, "", 0},
      {"provide", {"Provide", "x"}, 0, "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(describe_argv(row.argv));
    harness::running client =
        harness::spawn(client_spec(world, row.program, row.argv));
    request_record record;
    // The signal goes out only after the record has been read, so it counts as the answer. Without
    // a record the client is killed, since the wait below would otherwise hang on an answer that
    // never comes.
    if (daemon.receive(record)) {
      EXPECT_TRUE(is_request(record, row.command, client.pid, row.name));
      kill(client.pid, SIGUSR1);
    } else {
      kill(client.pid, SIGKILL);
    }
    EXPECT_RUN(harness::wait(client), row.status, "", "");
    // Checked after the client has ended, when a second record would already be in the FIFO.
    EXPECT_TRUE(daemon.idle()) << "more than one record";
  }
}

struct refused_row {
  std::string program;
  std::vector<std::string> argv;
  std::string err;
};

TEST_F(Request, RefusedCommandLinesSendNothing) {
  const std::string too_long(4080, 's');
  const std::string usage = "Usage:\tneed|provide programme\n";
  const std::string long_message = "Name too long:\tmore than 4079 bytes\n";
  const refused_row rows[] = {
      {"need", {"need"}, usage},
      {"need", {"/sbin/need", "-p"}, usage},
      {"need", {"need", "-n"}, usage},
      {"provide", {harness::program_path("provide")}, usage},
      {"need", {"display-services", "-provide"}, usage},
      {"need", {"need", "-"}, "Illegal switch: \"-\"\n"},
      {"need", {"need", "-x", "foo"}, "Illegal switch: \"-x\"\n"},
      {"need", {"provide", "-Need", "foo"}, "Illegal switch: \"-Need\"\n"},
      // The word is the user's: shown escaped, on one line.
      {"need", {"need", "-\x1b[2J\nx\\y\xff"},
       "Illegal switch: \"-\\033[2J\\nx\\\\y\\377\"\n"},
      {"display-services",
       {"display-services", "-"},
       "Illegal switch: \"-\"\n"},
      {"need", {"need", too_long}, long_message},
      {"need", {"provide", too_long}, long_message},
      {"need", {"need", "-r", too_long}, long_message},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(describe_argv(row.argv));
    harness::run_spec spec = client_spec(world, row.program, row.argv);
    spec.timeout = std::chrono::seconds(10);
    EXPECT_RUN(harness::run(spec), 1, "", row.err);
    EXPECT_TRUE(daemon.idle()) << "a request was sent";
  }
}

}  // namespace
