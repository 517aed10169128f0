// SPDX-License-Identifier: MIT
// Failures to reach the daemon through /dev/initctl.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "initctl_stand_in.h"
#include "private_mounts.h"

namespace {

using namespace need_test;

class ControlFifo : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_UNLESS_CLIENT_WORLD(); }
  client_world world;
};

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST_F(ControlFifo, MissingIsReportedAndNotCreated) {
  for (bool unprivileged : {false, true}) {
    SCOPED_TRACE(unprivileged ? "ordinary user" : "super-user");
    harness::run_spec spec = client_spec(world, "need", {"/sbin/need", "foo"});
    spec.unprivileged = unprivileged;
    EXPECT_RUN(harness::run(spec), 1, "",
               "Error opening\tNo such file or directory\n");
    EXPECT_FALSE(exists(world.initctl()));
  }
}

TEST_F(ControlFifo, NotWritableIsReported) {
  initctl_stand_in daemon(world.initctl(), 0600);
  ASSERT_TRUE(daemon.listen());
  harness::run_spec spec = client_spec(world, "provide", {"provide", "foo"});
  spec.unprivileged = true;
  EXPECT_RUN(harness::run(spec), 1, "", "Error opening\tPermission denied\n");
  EXPECT_TRUE(daemon.idle());
}

TEST_F(ControlFifo, FailedWriteIsReported) {
  const std::string initctl = world.initctl();
  ASSERT_TRUE(harness::write_file(initctl, ""));
  harness::run_spec spec = client_spec(world, "need", {"need", "foo"});
  const std::string dev = world.dev, tmp = world.tmp;
  spec.setup = [dev, tmp, initctl] {
    return enter_world(dev, tmp, [initctl] {
      return mount("/dev/full", initctl.c_str(), nullptr, MS_BIND, nullptr) ==
             0;
    });
  };
  EXPECT_RUN(harness::run(spec), 1, "",
             "Error writing\tNo space left on device\n");
}

// A write that stops short sets no error number of its own; the client
// still reports it as a failed write.
TEST_F(ControlFifo, ShortWriteIsReported) {
  const std::string initctl = world.initctl();
  ASSERT_TRUE(harness::write_file(initctl, ""));
  harness::run_spec spec = client_spec(world, "need", {"need", "foo"});
  const std::string dev = world.dev, tmp = world.tmp;
  spec.setup = [dev, tmp] {
    rlimit small = {1000, 1000};
    return enter_world(dev, tmp) && setrlimit(RLIMIT_FSIZE, &small) == 0;
  };
  EXPECT_RUN(harness::run(spec), 1, "", "Error writing\tInput/output error\n");
  std::string written = harness::read_file(initctl);
  ASSERT_EQ(written.size(), 1000u);
  int32_t command;
  memcpy(&command, written.data(), sizeof command);
  EXPECT_EQ(command, 1);
  EXPECT_EQ(written.substr(12, 4), std::string("foo\0", 4));
}

// The daemon goes away while the client waits to write its record into the
// full FIFO: a failed write, reported, not a death by SIGPIPE.
TEST_F(ControlFifo, DaemonLeavingMidRecordIsReported) {
  const std::vector<std::string> command_lines[] = {
      {"need", "foo"}, {"provide", "foo"}, {"need", "-r"}};
  for (const auto& argv : command_lines) {
    SCOPED_TRACE(argv[0] + " " + argv[1]);
    client_world own;
    initctl_stand_in daemon(own.initctl());
    ASSERT_TRUE(daemon.listen());
    daemon.fill();
    harness::running client = harness::spawn(client_spec(own, "need", argv));
    EXPECT_TRUE(wait_until_writing(client.pid));
    daemon.hang_up();
    EXPECT_RUN(harness::wait(client), 1, "",
               std::string("Error writing\t") + strerror(EPIPE) + "\n");
  }
}

}  // namespace
