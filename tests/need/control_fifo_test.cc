// SPDX-License-Identifier: MIT
// Reaching the daemon through /dev/initctl, and the failures to.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "client_test.h"
#include "harness.h"
#include "trees.h"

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
  // Mode 0600 leaves the FIFO to the user running the test, so listen() works while the ordinary
  // user's open is refused.
  initctl_stand_in daemon(world.initctl(), 0600);
  ASSERT_TRUE(daemon.listen());
  harness::run_spec spec = client_spec(world, "provide", {"provide", "foo"});
  spec.unprivileged = true;
  EXPECT_RUN(harness::run(spec), 1, "", "Error opening\tPermission denied\n");
  EXPECT_TRUE(daemon.idle());
}

// Only a FIFO has a daemon behind it. A regular file there (a chroot's
// plain /dev, a mistake) would keep the record for good while the client
// waited forever, a device would swallow it: each is refused at once,
// unwritten, as a failed open, and a listing's FIFO goes with it.
TEST_F(ControlFifo, NotAFifoIsRefusedUnwritten) {
  struct row {
    std::string program;
    std::string device;  // bound over the file, or none
  };
  const row rows[] = {
      {"need", ""},
      {"provide", ""},
      {"display-services", ""},
      {"need", "/dev/full"},
  };
  const std::string content = "a regular file\n";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.program + (r.device.empty() ? "" : " on " + r.device));
    client_world own;
    const std::string initctl = own.initctl();
    ASSERT_TRUE(harness::write_file(initctl, content));
    harness::run_spec spec = client_spec(own, r.program, {r.program, "foo"});
    const std::string dev = own.dev, tmp = own.tmp, device = r.device;
    spec.setup = [dev, tmp, initctl, device] {
      return enter_world(dev, tmp, [initctl, device] {
        return device.empty() || mount(device.c_str(), initctl.c_str(),
                                       nullptr, MS_BIND, nullptr) == 0;
      });
    };
    EXPECT_RUN(harness::run(spec), 1, "",
               "Error opening\tNo such device or address\n");
    EXPECT_TRUE(harness::read_file(initctl) == content) << "written into";
    EXPECT_EQ(harness::list_tree(own.tmp, getuid(), getgid()), "");
  }
}

// Some systems make /dev/initctl a link to the FIFO; it leads to the daemon.
TEST_F(ControlFifo, LinkToTheFifoIsFollowed) {
  initctl_stand_in daemon(world.dev + "/initctl.fifo");
  ASSERT_EQ(symlink("initctl.fifo", world.initctl().c_str()), 0);
  ASSERT_TRUE(daemon.listen());
  harness::running client =
      harness::spawn(client_spec(world, "need", {"need", "foo"}));
  request_record record;
  if (!daemon.receive(record)) {
    end_client(client);
    FAIL() << "no request arrived";
  }
  EXPECT_TRUE(is_request(record, 1, client.pid, "foo"));
  kill(client.pid, SIGUSR1);
  EXPECT_RUN(harness::wait(client), 0, "", "");
}

// A write that stops short sets no error number of its own; the client
// still reports it as a failed write. A system-call filter has the
// record's write return 0.
TEST_F(ControlFifo, ShortWriteIsReported) {
  harness::run_result probe = harness::run_in_child(
      [] { return harness::refuse_syscalls({}) ? 0 : 1; });
  if (!probe.exited || probe.status != 0)
    GTEST_SKIP() << "needs system-call filters (seccomp)";
  initctl_stand_in daemon(world.initctl());
  ASSERT_TRUE(daemon.listen());
  harness::run_spec spec = client_spec(world, "need", {"need", "foo"});
  const std::string dev = world.dev, tmp = world.tmp;
  spec.setup = [dev, tmp] {
    const harness::refused_syscall calls[] = {
        {SYS_write, 0, {{2, static_cast<uint32_t>(record_size)}}}};
    return enter_world(dev, tmp) && harness::refuse_syscalls(calls);
  };
  EXPECT_RUN(harness::run(spec), 1, "", "Error writing\tInput/output error\n");
  EXPECT_TRUE(daemon.idle());
}

// The daemon goes away while the client waits to write its record into the
// full FIFO: a failed write, reported, not a death by SIGPIPE.
TEST_F(ControlFifo, DaemonLeavingMidRecordIsReported) {
  const std::vector<std::string> command_lines[] = {
      {"need", "foo"}, {"provide", "foo"}, {"need", "-r"}};
  for (const auto& argv : command_lines) {
    SCOPED_TRACE(argv[0] + " " + argv[1]);
    // Each command line needs a new world, since mkfifo fails on a path that exists.
    client_world own;
    initctl_stand_in daemon(own.initctl());
    ASSERT_TRUE(daemon.listen());
    daemon.fill();
    harness::running client = harness::spawn(client_spec(own, "need", argv));
    // Hanging up earlier could leave the client waiting in its open for a reader, and no write
    // would fail.
    EXPECT_TRUE(wait_until_writing(client.pid));
    daemon.hang_up();
    EXPECT_RUN(harness::wait(client), 1, "",
               std::string("Error writing\t") + strerror(EPIPE) + "\n");
  }
}

}  // namespace
