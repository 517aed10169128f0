// SPDX-License-Identifier: MIT
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using harness::run_spec;
using harness::stream;

// Argument zero deliberately differs from the program's file name, so a test can tell what the
// harness passed as argv from the command name the kernel takes from the executed path. The args
// given here follow it.
run_spec probe(std::vector<std::string> args = {}) {
  run_spec spec;
  spec.program = PROBE_PATH;
  spec.argv = {"probe-name"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return spec;
}

// The newline anchors the end of the match, so "fd0 open" does not match a line "fd0 open tty".
// The start is not anchored.
bool has_line(const std::string& out, const std::string& line) {
  return out.find(line + "\n") != std::string::npos;
}

TEST(Harness, PassesArgumentsEnvironmentAndInput) {
  run_spec spec = probe({"two words", ""});
  spec.env = {"ONLY=this"};
  spec.input = "hello";
  // Spawned and waited for separately because the expected output contains the child's pid, which
  // a run_result does not carry.
  harness::running child = harness::spawn(spec);
  const std::string pid = std::to_string(child.pid);
  auto r = harness::wait(child);
  EXPECT_TRUE(r.exited && r.status == 0) << harness::describe(r);
  const std::string ids =
      std::to_string(getuid()) + " " + std::to_string(getgid());
  // Comparing the whole output also catches anything extra: env holds one entry because spec.env
  // replaced the defaults, and the empty second argument must survive as a line "arg " with
  // nothing after the space.
  EXPECT_EQ(r.out, "arg probe-name\narg two words\narg \nenv ONLY=this\nids " +
                       ids + "\neffective ids " + ids + "\npid " + pid +
                       "\ncomm harness_probe\nfd0 open\nfd1 open\nfd2 open\n"
                       "fds above 2: none\ninput hello\n");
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
  // Overrides the default of 20 seconds so that the test itself stays short. A run killed at the
  // deadline must report timed_out and leave exited false.
  hang.timeout = std::chrono::milliseconds(300);
  auto timed = harness::run(hang);
  EXPECT_TRUE(timed.timed_out);
  EXPECT_FALSE(timed.exited);
}

TEST(Harness, ConnectsClosedTerminalAndFullStreams) {
  run_spec spec = probe();
  // With descriptors 0 and 2 both closed, the terminal on descriptor 1 is the only way the probe
  // can report. The checks need a bare newline straight after the text, so they hold only if the
  // captured terminal output has no carriage returns.
  spec.in = stream::CLOSED;
  spec.out = stream::PTY;
  spec.err = stream::CLOSED;
  auto r = harness::run(spec);
  EXPECT_TRUE(has_line(r.out, "fd0 closed")) << r.out;
  EXPECT_TRUE(has_line(r.out, "fd1 open tty")) << r.out;
  EXPECT_TRUE(has_line(r.out, "fd2 closed")) << r.out;

  run_spec tty_in = probe();
  tty_in.in = stream::PTY;
  // Input is delivered through the terminal too, not only through a pipe.
  tty_in.input = "typed";
  auto t = harness::run(tty_in);
  EXPECT_TRUE(has_line(t.out, "fd0 open tty")) << t.out;
  EXPECT_TRUE(has_line(t.out, "input typed")) << t.out;

  run_spec devices = probe();
  devices.in = stream::DEV_NULL;
  devices.err = stream::DEV_FULL;
  auto d = harness::run(devices);
  EXPECT_TRUE(has_line(d.out, "fd0 open null")) << d.out;
  EXPECT_TRUE(has_line(d.out, "fd2 open full")) << d.out;
  // Nothing is captured from a device stream, so err stays empty even though the probe writes to
  // its standard error.
  EXPECT_EQ(d.err, "");
}

// Makes close_range fail in this process and what it executes, as it does
// before Linux 5.11, which lacks CLOSE_RANGE_CLOEXEC.
bool refuse_close_range() {
  // The row has no conditions, so it matches every close_range call whatever its arguments. EINVAL
  // is the answer to an unknown flag, as opposed to ENOSYS for a missing call.
  const harness::refused_syscall calls[] = {{SYS_close_range, EINVAL}};
  return harness::refuse_syscalls(calls);
}

// Rows with and without conditions on the arguments; a call that fails
// one row's conditions meets the later rows; an error of 0 has the call
// return 0 without doing anything.
TEST(Harness, RefusesSystemCallsAsListed) {
  // An exit status of its own lets the parent tell "no filter available" from a failed check; the
  // skip has to happen in the parent, since the child is a separate process.
  constexpr int no_filter = 77;
  auto r = harness::run_in_child([] {
    // Three descriptors of the same device differ only in number, which is what the conditions
    // below compare. They are opened before the filter is in place.
    const int refused = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (refused < 0 || kept < 0 || spare < 0) return 90;
    // The order of the two dup rows matters to the test: dup(kept) fails the condition of the
    // first, since its argument is not refused, and must go on to the second and give ENFILE.
    // dup(spare) matches neither and runs.
    const harness::refused_syscall calls[] = {
        {SYS_chdir, ENOTDIR},
        {SYS_dup, EMFILE, {{0, static_cast<uint32_t>(refused)}}},
        {SYS_close, 0, {{0, static_cast<uint32_t>(kept)}}},
        {SYS_dup, ENFILE, {{0, static_cast<uint32_t>(kept)}}},
    };
    if (!harness::refuse_syscalls(calls)) return no_filter;
    // Cleared before each call so that an errno left by an earlier one cannot satisfy the check.
    errno = 0;
    const bool chdir_refused = chdir("/") == -1 && errno == ENOTDIR;
    errno = 0;
    const bool dup_refused = dup(refused) == -1 && errno == EMFILE;
    errno = 0;
    const bool later_row = dup(kept) == -1 && errno == ENFILE;
    const int copy = dup(spare);
    // close reports success, yet F_GETFD still works on kept, which proves the call never ran. The
    // next line is the counterpart: copy matches no row, so it is really closed and F_GETFD fails.
    const bool close_skipped = close(kept) == 0 && fcntl(kept, F_GETFD) >= 0;
    const bool close_runs = close(copy) == 0 && fcntl(copy, F_GETFD) == -1;
    // The outcomes travel to the parent as captured standard error, one digit per check, so a
    // mismatch shows which check failed.
    fprintf(stderr,
            "chdir refused %d, dup refused %d, later row %d, copy made %d, "
            "close skipped %d, other close runs %d",
            chdir_refused, dup_refused, later_row, copy >= 0, close_skipped,
            close_runs);
    return 0;
  });
  if (r.exited && r.status == no_filter)
    GTEST_SKIP() << "cannot install a system-call filter";
  EXPECT_RUN(r, 0, "",
             "chdir refused 1, dup refused 1, later row 1, copy made 1, "
             "close skipped 1, other close runs 1");
}

TEST(Harness, OnlyStandardDescriptorsReachTheProgram) {
  int stray = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(stray, 3);
  // The stray descriptor would survive exec unless the harness deals with it. The second pass
  // demands the same result when close_range is unavailable.
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "close_range refused" : "close_range works");
    run_spec spec = probe();
    // Setup runs in the child, so the filter never reaches the test process.
    if (refused) spec.setup = refuse_close_range;
    auto r = harness::run(spec);
    // A failure text starting with "setup" means refuse_close_range returned false. The descriptor
    // is closed here because GTEST_SKIP returns from the test.
    if (refused && r.failure.starts_with("setup")) {
      close(stray);
      GTEST_SKIP() << "cannot install a system-call filter: " << r.failure;
    }
    EXPECT_TRUE(r.exited && r.status == 0) << harness::describe(r);
    EXPECT_TRUE(has_line(r.out, "fds above 2: none")) << r.out;
  }
  close(stray);
}

TEST(Harness, ReportsAProgramThatCannotStart) {
  run_spec spec;
  spec.program = "/nonexistent/program";
  auto r = harness::run(spec);
  EXPECT_FALSE(r.exited);
  EXPECT_NE(r.failure.find("exec"), std::string::npos) << r.failure;
}

bool copy_executable(const std::string& from, const std::string& to) {
  return harness::write_file(to, harness::read_file(from)) &&
         chmod(to.c_str(), 0755) == 0;
}

// What a run that drops privileges executes and preloads is reachable to
// the ordinary user, also where the build lies in a directory of mode 0700
// (a checkout under /root, or inside one made by mktemp -d), and whether
// the harness drops the privileges or the test's setup does.
TEST(Harness, DropsPrivileges) {
  SKIP_UNLESS_ROOT();
  harness::temp_dir dir;
  const std::string hidden_probe = dir / "hidden-probe";
  const std::string hidden_shim = dir / "shim.so";
  ASSERT_TRUE(copy_executable(PROBE_PATH, hidden_probe));
  ASSERT_TRUE(copy_executable(PRELOAD_SHIM_PATH, hidden_shim));
  // Undoes the access for others that temp_dir grants, which puts both copies out of the ordinary
  // user's reach.
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  struct placement {
    const char* what;
    std::string program, shim, comm;
    bool by_setup;
  };
  // The comm column is the base name of each program, so a run from a copy must keep that name.
  // Both names fit the 15 characters that Linux keeps of a command name.
  const placement cases[] = {
      {"as built", PROBE_PATH, PRELOAD_SHIM_PATH, "harness_probe", false},
      {"out of reach", hidden_probe, hidden_shim, "hidden-probe", false},
      {"out of reach, dropped by setup", hidden_probe, hidden_shim,
       "hidden-probe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_spec spec = probe();
    spec.program = c.program;
    if (c.by_setup) {
      spec.setup = [] {
        // Groups go first: once setuid has given up root, the process may no longer change them.
        return setgroups(0, nullptr) == 0 &&
               setgid(harness::unprivileged_gid) == 0 &&
               setuid(harness::unprivileged_uid) == 0;
      };
    } else {
      spec.unprivileged = true;
    }
    spec.env.push_back("LD_PRELOAD=" + c.shim);
    // The sanitizer runtime would insist on being loaded first.
    spec.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    auto r = harness::run(spec);
    EXPECT_TRUE(r.exited && r.status == 0) << harness::describe(r);
    EXPECT_TRUE(has_line(r.out, "preloaded")) << r.out;
    EXPECT_TRUE(has_line(r.out, "ids 65534 65534")) << r.out;
    EXPECT_TRUE(has_line(r.out, "comm " + c.comm)) << r.out;
    // The exact match also catches the dynamic linker, which only warns on standard error when it
    // cannot load a preloaded library and then runs the program anyway.
    EXPECT_EQ(r.err, "to stderr\n");
  }
}

// A program run from a copy keeps its owner and set-id bits.
TEST(Harness, OutOfReachSetIdProgramKeepsItsIds) {
  SKIP_UNLESS_ROOT();
  harness::temp_dir dir;
  const std::string program = dir / "set-id-probe";
  ASSERT_TRUE(copy_executable(PROBE_PATH, program));
  // Root's user and another's group: the sanitizer runtime fails in a
  // process whose effective uid is an ordinary user's and whose real uid
  // is another's.
  ASSERT_EQ(chown(program.c_str(), 0, 1), 0);
  // Must follow the chown, because Linux clears the set-id bits of an executable when its owner
  // changes.
  ASSERT_EQ(chmod(program.c_str(), 06755), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  struct statvfs fs;
  // On a nosuid mount exec ignores the set-id bits, so the effective ids expected below could not
  // appear.
  if (statvfs(dir.path().c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID))
    GTEST_SKIP() << "the temporary directory is mounted nosuid";
  run_spec spec = probe();
  spec.program = program;
  spec.unprivileged = true;
  auto r = harness::run(spec);
  EXPECT_TRUE(r.exited && r.status == 0) << harness::describe(r);
  EXPECT_TRUE(has_line(r.out, "ids 65534 65534")) << r.out;
  // The real ids are the dropped ones, while the effective ids are the file's owner 0 and group 1.
  EXPECT_TRUE(has_line(r.out, "effective ids 0 1")) << r.out;
}

// A child of the test (run_in_child) that runs a program out of reach
// removes the copy it made before it ends, whatever TMPDIR says.
TEST(Harness, CopiesMadeInAChildOfTheTestGoWithIt) {
  SKIP_UNLESS_ROOT();
  harness::temp_dir hidden, tmpdir;
  const std::string program = hidden / "hidden-probe";
  ASSERT_TRUE(copy_executable(PROBE_PATH, program));
  ASSERT_EQ(chmod(hidden.path().c_str(), 0700), 0);
  // Open to others, so that the copies go there.
  ASSERT_EQ(chmod(tmpdir.path().c_str(), 0755), 0);
  auto outcome = harness::run_in_child([&] {
    // Set in the child only, so the test process keeps its own TMPDIR.
    if (setenv("TMPDIR", tmpdir.path().c_str(), 1) != 0) return 2;
    run_spec spec = probe();
    spec.program = program;
    spec.unprivileged = true;
    auto r = harness::run(spec);
    // Requires a run that succeeded with dropped ids; otherwise an empty directory could merely
    // mean that no copy was ever made.
    return r.exited && r.status == 0 && has_line(r.out, "ids 65534 65534")
               ? 0
               : 1;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0)
      << harness::describe(outcome);
  std::vector<std::string> left;
  if (DIR* d = opendir(tmpdir.path().c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        left.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(Harness, GivesAFreshPidNamespaceWithItsOwnProc) {
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS | CLONE_NEWPID);
  run_spec spec = probe({"exit=4"});
  spec.pid_namespace = true;
  // Process 2 sleeps; so the program itself comes third.
  spec.init_setup = [] {
    // init_setup runs as pid 1, so this fork yields pid 2 and the program forked afterwards gets
    // pid 3. Finding /proc/2/cmdline shows that /proc belongs to the new namespace. The sleeper
    // needs no cleanup: the kernel kills it when pid 1 ends.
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
    // The empty tmpfs covers the directory, so the file vanishes from the child's view. That the
    // test process can still read it afterwards shows the mount did not spread.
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
    // Locked last, since an ordinary user could not create the file in a directory of mode 0.
    // Removal has to cope with that mode when dir goes out of scope.
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
  }
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0);
}

// A run that drops privileges reaches what the test put in its directory,
// also when TMPDIR lies where the ordinary user may not go.
TEST(Harness, TempDirLetsTheOrdinaryUserIn) {
  SKIP_UNLESS_ROOT();
  harness::temp_dir closed;
  ASSERT_EQ(chmod(closed.path().c_str(), 0700), 0);
  auto outcome = harness::run_in_child([&] {
    if (setenv("TMPDIR", closed.path().c_str(), 1) != 0) return 2;
    harness::temp_dir dir;
    if (!harness::write_file(dir / "file", "x")) return 3;
    // Privileges are dropped in a further child, so the process that owns dir stays root and can
    // remove it. Distinct statuses (2 to 5) tell a failed preparation from 1, a file that could
    // not be read as expected.
    const harness::run_result reader = harness::run_in_child([&] {
      if (setgroups(0, nullptr) != 0 ||
          setgid(harness::unprivileged_gid) != 0 ||
          setuid(harness::unprivileged_uid) != 0)
        return 4;
      return harness::read_file_if_openable(dir / "file") == "x" ? 0 : 1;
    });
    return reader.exited ? reader.status : 5;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0)
      << harness::describe(outcome);
}

}  // namespace
