// SPDX-License-Identifier: MIT
// Shared harness for the end-to-end tests: runs one of the built programs by
// its path with a chosen argument vector, environment and standard streams,
// optionally inside private namespaces or as an unprivileged user, and
// captures how it ended and what it wrote. Every run has a deadline, so a
// program that hangs fails its test instead of hanging the suite.
#pragma once

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "namespaces.h"

namespace harness {

// The uid and gid that tests drop to when they need an ordinary user.
inline constexpr uid_t unprivileged_uid = 65534;
inline constexpr gid_t unprivileged_gid = 65534;

// Path of a program of this build, as bin/NAME.
std::string program_path(std::string_view name);

// What a standard descriptor of the child is connected to.
enum class stream {
  PIPE,      // stdin: fed from run_spec::input; stdout/stderr: captured
  CLOSED,    // the descriptor is closed when the program starts
  PTY,       // the slave side of a fresh pseudo-terminal
  DEV_NULL,  // /dev/null
  DEV_FULL,  // /dev/full: every write fails with ENOSPC
  INHERIT,   // the test process's own descriptor
};

struct run_spec {
  std::string program;              // executed by this path, never searched
  std::vector<std::string> argv;    // argument zero included; empty: {program}
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  std::string input;                // standard input when in == PIPE
  stream in = stream::PIPE, out = stream::PIPE, err = stream::PIPE;
  std::string cwd;                  // working directory; empty: unchanged
  // Drop to unprivileged_uid/gid first. So that user can run the program
  // and the libraries that env's LD_PRELOAD names wherever the build lies,
  // the harness, run as root, executes copies of those out of the user's
  // reach (also for a setup that drops privileges itself).
  bool unprivileged = false;
  bool mount_namespace = false;     // private mount namespace (needs root)
  bool pid_namespace = false;       // fresh pid namespace with its own /proc
  // Runs in the child just before exec: after the namespaces are made and
  // before privileges are dropped. Return false to fail the run.
  std::function<bool()> setup;
  // With pid_namespace: runs as pid 1 of the new namespace before the
  // program is forked, e.g. to start processes that the program should see.
  std::function<bool()> init_setup;
  std::chrono::milliseconds timeout{20000};
};

struct run_result {
  bool exited = false;     // ended through exit; status holds its code
  int status = -1;
  int signal = 0;          // terminating signal when !exited
  bool timed_out = false;  // killed by the harness at the deadline
  std::string out, err;    // captured bytes (PIPE or PTY streams)
  std::string failure;     // what went wrong before the program ran
};

// A program started but not yet waited for; used to run many at once.
struct running {
  pid_t pid = -1;              // the direct child (pid 1 of a pid namespace)
  int out_fd = -1, err_fd = -1, in_fd = -1, report_fd = -1, status_fd = -1;
  std::string input;
  bool in_is_pty = false;      // the master must stay open: closing it hangs up
  std::chrono::steady_clock::time_point deadline;
};

running spawn(const run_spec& spec);
run_result wait(running& child);
inline run_result run(const run_spec& spec) {
  running child = spawn(spec);
  return wait(child);
}

// Runs body in a forked child of the test, with the child's standard error
// captured, so that code which ends the process (an assertion, a fatal
// diagnostic) or changes process-wide state (ids, mounts) can be tested.
// body's result is the child's exit status.
run_result run_in_child(const std::function<int()>& body,
                        std::chrono::milliseconds timeout =
                            std::chrono::seconds(60));
// The same, but returns at once: the test goes on beside the child and
// collects it with wait.
running start_in_child(const std::function<int()>& body,
                       std::chrono::milliseconds timeout);

// Describes a result for assertion messages.
std::string describe(const run_result& result);

// Asserts a run ended by exit with the given status and exact output.
#define EXPECT_RUN(result, code, stdout_bytes, stderr_bytes)                 \
  do {                                                                       \
    const ::harness::run_result& r_ = (result);                              \
    EXPECT_TRUE(r_.exited && r_.status == (code))                            \
        << "expected exit " << (code) << ", got " << ::harness::describe(r_); \
    EXPECT_EQ(r_.out, stdout_bytes);                                         \
    EXPECT_EQ(r_.err, stderr_bytes);                                         \
  } while (0)

// A fresh directory under $TMPDIR, removed with all its contents when the
// object goes away. The ordinary user may enter it, so that a run that
// drops privileges reaches the fixtures inside: for the super-user a
// $TMPDIR that others may not search gives way to /tmp.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;
  // Hands the directory to the unprivileged user, for tests that drop
  // privileges and must write here.
  void give_to_unprivileged() const;

 private:
  std::string path_;
};

// Writes bytes to a file, creating or truncating it; false on failure.
bool write_file(const std::string& path, std::string_view bytes);
// The whole content of a file; empty if it cannot be read.
std::string read_file(const std::string& path);
// The same, but nothing when the file cannot be opened (errno says why),
// for callers that must tell an unreadable file from an empty one; FLAGS
// are added to the open's.
std::optional<std::string> read_file_if_openable(const std::string& path,
                                                 int flags = 0);

// The status of path itself (a symbolic link is not followed); a path
// that has none fails the test and gives a zeroed status.
struct stat status_of(const std::string& path);

// Removes path and everything below it, whatever the modes inside say.
void remove_tree(const std::string& path);

// Whether others may search dir and every directory above it: whether the
// ordinary user can reach what lies in it.
bool others_may_enter(const std::string& dir);

bool is_root();

// System-call filters, for tests that imitate a kernel or a file system
// that lacks a call or refuses it. For a child (run_in_child, a run's
// setup): the filter holds for the rest of that process and for what it
// executes. Calls of another architecture than the process's own pass.
// False when the filter cannot be installed.
//
// BODY runs with the call's number loaded, and each of its paths ends with
// a return of a seccomp action; its jumps stay within it.
bool install_syscall_filter(std::span<const sock_filter> body);

// A system call made to fail with error (0: to return 0 without running)
// when each argument named holds its value in its low 32 bits.
struct refused_syscall {
  long nr;
  int error;
  std::vector<std::pair<int, uint32_t>> when = {};  // argument index, value
};
// Refuses the calls as listed and lets every other call through.
bool refuse_syscalls(std::span<const refused_syscall> calls);

#define SKIP_UNLESS_ROOT()                                                 \
  do {                                                                     \
    if (!::harness::is_root()) GTEST_SKIP() << "needs to run as root";     \
  } while (0)

}  // namespace harness
