#include "harness.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::run_spec;
using harness::stream;

run_spec probe(std::vector<std::string> args = {}) {
  run_spec spec;
  spec.program = PROBE_PATH;
  spec.argv = {"probe-name"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return spec;
}

bool has_line(const std::string& out, const std::string& line) {
  return out.find(line + "\n") != std::string::npos;
}

TEST(Harness, PassesArgumentsEnvironmentAndInput) {
  run_spec spec = probe({"two words", ""});
  spec.env = {"ONLY=this"};
  spec.input = "hello";
  auto r = harness::run(spec);
  EXPECT_TRUE(r.exited && r.status == 0) << harness::describe(r);
  EXPECT_EQ(r.out,
            "arg probe-name\narg two words\narg \nenv ONLY=this\nids " +
                std::to_string(getuid()) + " " + std::to_string(getgid()) +
                "\npid " + r.out.substr(r.out.find("pid ") + 4,
                                        r.out.find("\nfd0") - r.out.find("pid ") - 4) +
                "\nfd0 open\nfd1 open\nfd2 open\ninput hello\n");
  EXPECT_EQ(r.err, "to stderr\n");
}

TEST(Harness, ReportsExitStatusSignalAndTimeout) {
  auto exited = harness::run(probe({"exit=3"}));
  EXPECT_TRUE(exited.exited);
  EXPECT_EQ(exited.status, 3);

  auto killed = harness::run(probe({"signal=15"}));
  EXPECT_FALSE(killed.exited);
  EXPECT_EQ(killed.signal, SIGTERM);

  run_spec hang = probe({"hang"});
  hang.timeout = std::chrono::milliseconds(300);
  auto timed = harness::run(hang);
  EXPECT_TRUE(timed.timed_out);
  EXPECT_FALSE(timed.exited);
}

TEST(Harness, ConnectsClosedTerminalAndFullStreams) {
  run_spec spec = probe();
  spec.in = stream::CLOSED;
  spec.out = stream::PTY;
  spec.err = stream::CLOSED;
  auto r = harness::run(spec);
  EXPECT_TRUE(has_line(r.out, "fd0 closed")) << r.out;
  EXPECT_TRUE(has_line(r.out, "fd1 open tty")) << r.out;
  EXPECT_TRUE(has_line(r.out, "fd2 closed")) << r.out;

  run_spec tty_in = probe();
  tty_in.in = stream::PTY;
  tty_in.input = "typed";
  auto t = harness::run(tty_in);
  EXPECT_TRUE(has_line(t.out, "fd0 open tty")) << t.out;
  EXPECT_TRUE(has_line(t.out, "input typed")) << t.out;
}

TEST(Harness, ReportsAProgramThatCannotStart) {
  run_spec spec;
  spec.program = "/nonexistent/program";
  auto r = harness::run(spec);
  EXPECT_FALSE(r.exited);
  EXPECT_NE(r.failure.find("exec"), std::string::npos) << r.failure;
}

TEST(Harness, DropsPrivileges) {
  SKIP_UNLESS_ROOT();
  run_spec spec = probe();
  spec.unprivileged = true;
  auto r = harness::run(spec);
  EXPECT_TRUE(has_line(r.out, "ids 65534 65534")) << r.out;
}

TEST(Harness, GivesAFreshPidNamespaceWithItsOwnProc) {
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS | CLONE_NEWPID);
  run_spec spec = probe({"exit=4"});
  spec.pid_namespace = true;
  // Process 2 sleeps; so the program itself comes third.
  spec.init_setup = [] {
    pid_t pid = fork();
    if (pid == 0) {
      pause();
      _exit(0);
    }
    return pid == 2 && access("/proc/2/cmdline", R_OK) == 0;
  };
  auto r = harness::run(spec);
  EXPECT_TRUE(r.exited && r.status == 4) << harness::describe(r);
  EXPECT_TRUE(has_line(r.out, "pid 3")) << r.out;
}

TEST(Harness, MountsStayInsideThePrivateNamespace) {
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  harness::temp_dir dir;
  ASSERT_TRUE(harness::write_file(dir / "file", "outside"));
  run_spec spec = probe();
  spec.mount_namespace = true;
  std::string target = dir.path();
  spec.setup = [target] {
    return mount("tmpfs", target.c_str(), "tmpfs", 0, nullptr) == 0 &&
           access((target + "/file").c_str(), F_OK) != 0;
  };
  auto r = harness::run(spec);
  EXPECT_TRUE(r.exited && r.status == 0) << harness::describe(r);
  EXPECT_EQ(harness::read_file(dir / "file"), "outside");
}

TEST(Harness, TempDirRemovesEverythingItHolds) {
  std::string path;
  {
    harness::temp_dir dir;
    path = dir.path();
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0700), 0);
    ASSERT_TRUE(harness::write_file(dir / "locked/file", "x"));
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
  }
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0);
}

}  // namespace
