// Many clients at once: every record arrives whole and every client gets
// its own answer.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "initctl_stand_in.h"
#include "private_mounts.h"

namespace {

using namespace need_test;

constexpr int clients = 200;

struct expected_client {
  size_t index;
  int32_t command;
  std::string name;
  int signal_number;
  int status;
};

TEST(need_load, two_hundred_clients_at_once) {
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  // Each running client holds a few of this process's descriptors.
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  client_world world;
  initctl_stand_in daemon(world.initctl());
  ASSERT_TRUE(daemon.listen());

  const int signals[] = {SIGUSR1, SIGUSR2, SIGIO};
  std::vector<harness::running> running(clients);
  std::map<pid_t, expected_client> by_pid;
  for (int i = 0; i < clients; ++i) {
    const bool provide = i % 2 == 1;
    // Names of different lengths, some as long as the record allows.
    std::string name = "service-" + std::to_string(i) + "-" +
                       std::string(i % 5 == 0 ? 4060 : i * 13, 'a' + i % 26);
    const int signal_number = signals[i % 3];
    const int status = provide ? (signal_number == SIGUSR1   ? 1
                                  : signal_number == SIGUSR2 ? 0
                                                             : 2)
                               : (signal_number == SIGUSR1   ? 0
                                  : signal_number == SIGUSR2 ? 2
                                                             : 1);
    harness::run_spec spec =
        client_spec(world, "need", {provide ? "provide" : "need", name});
    spec.timeout = std::chrono::seconds(120);
    running[static_cast<size_t>(i)] = harness::spawn(spec);
    by_pid[running[static_cast<size_t>(i)].pid] = {
        static_cast<size_t>(i), provide ? 4 : 1, name, signal_number, status};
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
    EXPECT_TRUE(
        is_request(record, it->second.command, record.pid, it->second.name));
    kill(record.pid, it->second.signal_number);
    ++answered;
  }
  EXPECT_EQ(answered, clients);
  EXPECT_TRUE(daemon.idle());

  for (auto& [pid, expected] : by_pid) {
    harness::running& client = running[expected.index];
    if (answered < clients) kill(pid, SIGKILL);
    harness::run_result result = harness::wait(client);
    EXPECT_TRUE(result.exited && result.status == expected.status)
        << "client " << expected.index << ": " << harness::describe(result);
    EXPECT_EQ(result.err,
              expected.command == 4 && expected.status == 2 ? "Error\n" : "");
  }
}

}  // namespace
