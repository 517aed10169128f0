// SPDX-License-Identifier: MIT
// Many clients at once: every record arrives whole and every client gets
// its own answer.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

#include "client_test.h"
#include "harness.h"

namespace {

using namespace need_test;

constexpr int clients = 200;

struct expected_client {
  // Leads from the map entry back to the client's place in the vector of running clients.
  size_t index;
  bool provide;
  std::string name;
  const reply_meaning* answer;
};

TEST(Load, TwoHundredClientsAtOnce) {
  SKIP_UNLESS_CLIENT_WORLD();
  // Each running client holds a few of this process's descriptors.
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  client_world world;
  initctl_stand_in daemon(world.initctl());
  ASSERT_TRUE(daemon.listen());

  std::vector<harness::running> running(clients);
  std::map<pid_t, expected_client> by_pid;
  for (int i = 0; i < clients; ++i) {
    const bool provide = i % 2 == 1;
    // Names of different lengths, some as long as the record allows.
    std::string name = "service-" + std::to_string(i) + "-" +
                       std::string(i % 5 == 0 ? 4060 : i * 13, 'a' + i % 26);
    const reply_meaning& meaning = reply_meanings[i % 3];
    harness::run_spec spec =
        client_spec(world, "need", {provide ? "provide" : "need", name});
    spec.timeout = std::chrono::seconds(120);
    running[static_cast<size_t>(i)] = harness::spawn(spec);
    by_pid[running[static_cast<size_t>(i)].pid] = {static_cast<size_t>(i),
                                                   provide, name, &meaning};
  }

  int answered = 0;
  for (int i = 0; i < clients; ++i) {
    request_record record;
    if (!daemon.receive(record, std::chrono::seconds(60))) break;
    auto it = by_pid.find(record.pid);
    if (it == by_pid.end()) {
      ADD_FAILURE() << "a record from unknown process " << record.pid;
      continue;
    }
    EXPECT_TRUE(is_request(record, it->second.provide ? 4 : 1, record.pid,
                           it->second.name));
    kill(record.pid, it->second.answer->signal_number);
    ++answered;
  }
  EXPECT_EQ(answered, clients);
  EXPECT_TRUE(daemon.idle());

  for (auto& [pid, expected] : by_pid) {
    harness::running& client = running[expected.index];
    if (answered < clients) kill(pid, SIGKILL);
    harness::run_result result = harness::wait(client);
    const int status = expected.answer->status(expected.provide);
    EXPECT_TRUE(result.exited && result.status == status)
        << "client " << expected.index << ": " << harness::describe(result);
    EXPECT_EQ(result.err, expected.answer->err(expected.provide));
  }
}

}  // namespace
