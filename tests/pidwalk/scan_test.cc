// SPDX-License-Identifier: MIT
// Scans inside a fresh pid namespace with its own /proc, where the process
// numbers are known: 1 is the namespace's init (this test binary), then the
// processes that init starts, then pidwalk itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// A process for the scan to find: the executable and its argument vector.
struct idle_process {
  std::string executable;
  std::vector<std::string> argv;
};

// Starts one from init_setup and waits until it runs its own program, so
// that its command line is in place before pidwalk starts.
bool start_idle(const idle_process& p) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) < 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (ready[1] == 3 ? fcntl(3, F_SETFD, 0) < 0 : dup2(ready[1], 3) < 0)
      _exit(127);
    std::vector<char*> argv;
    for (const auto& a : p.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* no_env[] = {nullptr};
    execve(p.executable.c_str(), argv.data(), no_env);
    _exit(127);
  }
  close(ready[1]);
  pollfd wait_for{ready[0], POLLIN, 0};
  char byte;
  bool ok = poll(&wait_for, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  return ok;
}

bool start_all(const std::vector<idle_process>& processes) {
  for (const auto& p : processes)
    if (!start_idle(p)) return false;
  return true;
}

// TEXT as the C locale shows it: every byte outside printable ASCII, and
// the backslash, escaped.
std::string shown_in_c_locale(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c >= ' ' && c < 0x7f) {
      shown += static_cast<char>(c);
    } else if (c >= '\a' && c <= '\r') {
      shown += std::string("\\") + "abtnvfr"[c - '\a'];
    } else {
      char octal[8];
      snprintf(octal, sizeof octal, "\\%03o", c);
      shown += octal;
    }
  }
  return shown;
}

// The command text that pid 1, a copy of this process, shows under the C
// locale, wherever the build lies: its first argument, at most 1023 bytes.
std::string init_command() {
  std::string cmdline = harness::read_file("/proc/self/cmdline");
  return shown_in_c_locale(
      cmdline.substr(0, cmdline.find('\0')).substr(0, 1023));
}

std::string line(int pid, const std::string& text) {
  char number[16];
  snprintf(number, sizeof number, "%5d ", pid);
  return number + text + "\n";
}

const std::string header = "  PID COMMAND\n";
const std::string default_range = "Checking pids from 0 to 33000\n";

harness::run_spec pidwalk_in_namespace(std::vector<std::string> argv) {
  harness::run_spec invocation;
  invocation.program = harness::program_path("pidwalk");
  invocation.argv = std::move(argv);
  invocation.pid_namespace = true;
  return invocation;
}

#define SKIP_UNLESS_PID_NAMESPACES() \
  SKIP_UNLESS_NAMESPACES(CLONE_NEWPID | CLONE_NEWNS)

// Pids 2 to 5: one started with several arguments, three with an empty
// argument zero, which pidwalk shows by their stat names; pidwalk itself
// comes next, as pid 6.
class Listing : public testing::Test {
 protected:
  void SetUp() override {
    std::string long_name = dir / "abcdefghijklmnopqrstuvwxyz";
    ASSERT_EQ(symlink(IDLE_PATH, (dir / "a b").c_str()), 0);
    ASSERT_EQ(symlink(IDLE_PATH, long_name.c_str()), 0);
    processes = {
        {IDLE_PATH, {"first", "second", "third"}},
        {IDLE_PATH, {""}},    // the stat name is the executable's
        {dir / "a b", {""}},  // a stat name with a blank is cut there
        {long_name, {""}},    // the kernel keeps 15 bytes of the name
    };
    expected = {
        line(1, init_command()),      line(2, "first"),
        line(3, "(pidwalk_idle)"),    line(4, "(a"),
        line(5, "(abcdefghijklmno)"), line(6, "pidwalk"),
    };
  }

  harness::run_spec invocation(std::vector<std::string> args) {
    args.insert(args.begin(), "pidwalk");
    harness::run_spec s = pidwalk_in_namespace(args);
    s.init_setup = [this] { return start_all(processes); };
    return s;
  }

  harness::temp_dir dir;
  std::vector<idle_process> processes;
  std::vector<std::string> expected;  // the line of pid N at index N - 1
};

TEST_F(Listing, DefaultScanShowsEveryProcess) {
  SKIP_UNLESS_PID_NAMESPACES();
  std::string out = default_range + header;
  for (const auto& l : expected) out += l;
  EXPECT_RUN(harness::run(invocation({})), 0, out, "");
}

TEST_F(Listing, SameForAnOrdinaryUser) {
  SKIP_UNLESS_PID_NAMESPACES();
  std::string out = default_range + header;
  for (const auto& l : expected) out += l;
  harness::run_spec s = invocation({});
  s.unprivileged = true;
  EXPECT_RUN(harness::run(s), 0, out, "");
}

TEST_F(Listing, RangeBoundsStartIncludedEndExcluded) {
  SKIP_UNLESS_PID_NAMESPACES();
  struct bounds {
    std::vector<std::string> args;
    std::string range;
    int first, last;  // pids listed; none when last < first
  };
  const bounds cases[] = {
      {{"-b2", "-e4"}, "from 2 to 4", 2, 3},
      {{"-b1", "-e2"}, "from 1 to 2", 1, 1},
      {{"-e1"}, "from 0 to 1", 1, 0},  // pid 0 never has an entry
      {{"-b4"}, "from 4 to 33000", 4, 6},
      {{"-b6", "-e7"}, "from 6 to 7", 6, 6},  // pidwalk finds itself
      {{"-b7"}, "from 7 to 33000", 1, 0},
  };
  for (const auto& c : cases) {
    std::string out = "Checking pids " + c.range + "\n" + header;
    for (int pid = c.first; pid <= c.last; ++pid) out += expected[pid - 1];
    SCOPED_TRACE(c.range);
    EXPECT_RUN(harness::run(invocation(c.args)), 0, out, "");
  }
}

TEST_F(Listing, DashDNothingHiddenOnlyTheRangeLine) {
  SKIP_UNLESS_PID_NAMESPACES();
  EXPECT_RUN(harness::run(invocation({"-d"})), 0, default_range, "");
}

// pidwalk's own line shows the argument zero it was started with.
TEST(OwnLine, ArgumentZeroAsTheCommandText) {
  SKIP_UNLESS_PID_NAMESPACES();
  struct shown {
    std::string argv0, text;
  };
  const shown cases[] = {
      {"one\ntwo", "one\\ntwo"},  // one line, the whole argument
      {std::string(2000, 'x'), std::string(1023, 'x')},  // at most 1023 bytes
      {"", "(pidwalk)"},                                 // empty: the stat name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("argument zero \"" + c.argv0.substr(0, 20) + "\"");
    harness::run_spec s = pidwalk_in_namespace({c.argv0, "-b2", "-e3"});
    EXPECT_RUN(harness::run(s), 0,
               "Checking pids from 2 to 3\n" + header + line(2, c.text), "");
  }
}

// Any process may put control characters into its name, which must not
// reach the terminal of whoever reads the listing. Pid 2 holds every kind
// (escape sequences, a bell, a carriage return that would hide the start
// of the line, a tab, a backslash, bytes that are no UTF-8), pid 3 a name
// that is valid UTF-8, pid 4 a stat name with control characters and a
// line feed (an empty argument zero, run through a link of that name),
// pid 5 a line feed that would forge a second line; pid 6 and pidwalk itself show that
// other lines stay as they are.
TEST(Escaping, ControlAndInvalidBytesNeverReachOutput) {
  SKIP_UNLESS_PID_NAMESPACES();
  harness::temp_dir dir;
  const std::string title = "\x1b]0;owned\x07\nx";
  ASSERT_EQ(symlink(IDLE_PATH, (dir / title).c_str()), 0);
  const std::string hostile =
      "ctl\x1b[31mRED\x1b[0m\a\r\ttab\\n\xff\xc3(\xe2\x82";
  const std::string hostile_shown =
      "ctl\\033[31mRED\\033[0m\\a\\r\\ttab\\\\n\\377\\303(\\342\\202";
  const std::vector<idle_process> processes = {
      {IDLE_PATH, {hostile}},
      {IDLE_PATH, {"caf\xc3\xa9"}},
      {dir / title, {""}},
      {IDLE_PATH, {"evil\x1b[2J\n    1 init"}},
      {IDLE_PATH, {"plain-name_1.0"}},
  };
  struct locale_case {
    std::string setting, accented_shown;
  };
  const locale_case locales[] = {
      {"LC_ALL=C", "caf\\303\\251"},
      {"LC_ALL=C.UTF-8", "caf\xc3\xa9"},
  };
  for (const locale_case& l : locales) {
    SCOPED_TRACE(l.setting);
    harness::run_spec s = pidwalk_in_namespace({"pidwalk", "-b2"});
    s.env = {"PATH=/usr/bin:/bin", l.setting};
    s.init_setup = [&processes] { return start_all(processes); };
    EXPECT_RUN(harness::run(s), 0,
               "Checking pids from 2 to 33000\n" + header +
                   line(2, hostile_shown) + line(3, l.accented_shown) +
                   line(4, "(\\033]0;owned\\a\\nx)") +
                   line(5, "evil\\033[2J\\n    1 init") +
                   line(6, "plain-name_1.0") + line(7, "pidwalk"),
               "");
  }
}

// The default end, 33000, is excluded; a pid namespace may have larger
// numbers, and the last pid handed out can be set there.
TEST(Bounds, DefaultEndExcludes33000) {
  SKIP_UNLESS_PID_NAMESPACES();
  harness::temp_dir dir;
  std::string unsupported = dir / "unsupported";
  auto start_at_32999 = [&] {
    FILE* last = fopen("/proc/sys/kernel/ns_last_pid", "w");
    bool set = last && fputs("32998", last) >= 0;
    if (last && fclose(last) != 0) set = false;
    if (!set) return harness::write_file(unsupported, "ns_last_pid");
    if (!start_all({{IDLE_PATH, {"below-end"}}, {IDLE_PATH, {"at-end"}}}))
      return false;
    if (access("/proc/32999", F_OK) != 0 || access("/proc/33000", F_OK) != 0)
      return harness::write_file(unsupported, "pid_max");
    return true;
  };
  struct bounds {
    std::vector<std::string> args;
    std::string out;
  };
  const bounds cases[] = {
      {{},
       default_range + header + line(1, init_command()) +
           line(32999, "below-end")},
      {{"-b32999", "-e33001"},
       "Checking pids from 32999 to 33001\n" + header +
           line(32999, "below-end") + line(33000, "at-end")},
      {{"-b33000", "-d"}, "Checking pids from 33000 to 33000\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"pidwalk"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    harness::run_spec s = pidwalk_in_namespace(argv);
    s.init_setup = start_at_32999;
    harness::run_result r = harness::run(s);
    std::string why = harness::read_file(unsupported);
    if (!why.empty())
      GTEST_SKIP() << "cannot place a process at pid 33000 (" << why << ")";
    EXPECT_RUN(r, 0, c.out, "");
  }
}

// S with the preloaded library that changes what a change of directory
// does, as SETTING, one of its variables, says.
harness::run_spec with_chdir_shim(harness::run_spec s,
                                  const std::string& setting) {
  s.env.push_back("LD_PRELOAD=" CHDIR_SHIM_PATH);
  s.env.push_back(setting);
  // The sanitizer runtime would insist on being loaded first.
  s.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return s;
}

// A process whose command-line file opens but whose directory cannot be
// entered; the preloaded library refuses the change into /proc/3. Its name
// holds a line feed, which must not part the mark from the number.
class Hidden : public testing::Test {
 protected:
  harness::run_spec invocation(std::vector<std::string> args) {
    args.insert(args.begin(), "pidwalk");
    harness::run_spec s = with_chdir_shim(pidwalk_in_namespace(args),
                                          "PIDWALK_FAIL_CHDIR=/proc/3");
    s.init_setup = [] {
      return start_all(
          {{IDLE_PATH, {"first"}}, {IDLE_PATH, {"second\nline", "x"}}});
    };
    return s;
  }
};

TEST_F(Hidden, MarkedInTheFullListing) {
  SKIP_UNLESS_PID_NAMESPACES();
  EXPECT_RUN(harness::run(invocation({})), 0,
             default_range + header + line(1, init_command()) +
                 line(2, "first") + line(3, "second\\nline (hidden)") +
                 line(4, "pidwalk"),
             "");
}

TEST_F(Hidden, DashDPrintsOnlyTheHidden) {
  SKIP_UNLESS_PID_NAMESPACES();
  EXPECT_RUN(harness::run(invocation({"-d"})), 0,
             default_range + line(3, "second\\nline (hidden)"), "");
}

TEST_F(Hidden, ForAnOrdinaryUserToo) {
  SKIP_UNLESS_PID_NAMESPACES();
  harness::run_spec s = invocation({"-b3", "-e4"});
  s.unprivileged = true;
  EXPECT_RUN(harness::run(s), 0,
             "Checking pids from 3 to 4\n" + header +
                 line(3, "second\\nline (hidden)"),
             "");
}

// A process that ends between the opening of its command-line file and the
// change into its directory cannot be entered either, yet it is gone, not
// hidden: the preloaded library ends /proc/3 just before pidwalk enters it.
TEST(Race, ProcessEndingMidProbeIsNotMarked) {
  SKIP_UNLESS_PID_NAMESPACES();
  struct scan {
    std::vector<std::string> argv;
    std::string out;
  };
  const scan scans[] = {
      {{"pidwalk", "-b2"},
       "Checking pids from 2 to 33000\n" + header + line(2, "first") +
           line(3, "ending") + line(4, "pidwalk")},
      {{"pidwalk", "-d"}, default_range},
  };
  for (const auto& c : scans) {
    SCOPED_TRACE(c.argv.back());
    harness::run_spec s = with_chdir_shim(pidwalk_in_namespace(c.argv),
                                          "PIDWALK_END_BEFORE_CHDIR=/proc/3");
    s.init_setup = [] {
      return start_all({{IDLE_PATH, {"first"}}, {IDLE_PATH, {"ending"}}});
    };
    EXPECT_RUN(harness::run(s), 0, c.out, "");
  }
}

// Short-lived processes come and go through every scan, as under a busy
// build: none may be marked, while pid 2, which the preloaded library keeps
// from being entered, is marked every time; for the super-user and an
// ordinary user alike.
TEST(Race, StormOfShortLivedProcessesRaisesNoFalseMark) {
  SKIP_UNLESS_PID_NAMESPACES();
  auto start_storm = [] {
    if (!start_idle({IDLE_PATH, {"hidden"}})) return false;
    for (int storm = 0; storm < 4; ++storm) {
      const pid_t pid = fork();
      if (pid < 0) return false;
      // Ended with the namespace, when its init leaves.
      while (pid == 0)
        if (const pid_t child = fork(); child == 0)
          _exit(0);
        else if (child > 0)
          waitpid(child, nullptr, 0);
    }
    return true;
  };
  for (int scan = 0; scan < 20; ++scan) {
    harness::run_spec s = with_chdir_shim(
        pidwalk_in_namespace({"pidwalk", "-d"}), "PIDWALK_FAIL_CHDIR=/proc/2");
    s.init_setup = start_storm;
    s.unprivileged = scan % 2 == 1;
    SCOPED_TRACE(s.unprivileged ? "ordinary user" : "super-user");
    EXPECT_RUN(harness::run(s), 0, default_range + line(2, "hidden (hidden)"),
               "");
  }
}

}  // namespace
