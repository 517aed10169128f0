// SPDX-License-Identifier: MIT
#include "copy/copy.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "copy/backup_names.h"
#include "copy/copy_options.h"
#include "copy/copy_registry.h"
#include "copy/engine_test_options.h"
#include "copy/entry_creation.h"
#include "copy/file_set.h"
#include "harness.h"
#include "support/diagnostics.h"
#include "trees.h"

namespace {

using namespace std::chrono_literals;

// Each case's tree before and after is written in the harness's notation
// (trees.h), its owner the user the case runs as.

std::string error_text(const std::string& what) {
  // Reads errno at the time of the call, so it has to follow the failed system call directly.
  return what + ": " + strerror(errno);
}

// ---------------------------------------------------------------------------
// A child process with its three standard streams on pipes, so that a case
// can feed answers and act while the engine waits.

class engine_child {
 public:
  // Forks a child that runs body and exits with its result. One deadline, 20 seconds from
  // construction, covers the whole life of the child: wait_until() and finish() draw on the same
  // time. keep_input_open leaves the writing end to send().
  explicit engine_child(const std::function<int()>& body,
                        const std::string& input, bool keep_input_open)
      : deadline_(std::chrono::steady_clock::now() + 20s) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << error_text("pipe");
      return;
    }
    // The input is in the pipe before the child can read or leave.
    if (!input.empty() && write(in[1], input.data(), input.size()) !=
                              static_cast<ssize_t>(input.size()))
      ADD_FAILURE() << error_text("writing input");
    // Closing the writing end lets the child meet end of file after the last byte of input. With
    // empty input it meets it at once, which AskAtEndOfInput depends on.
    if (!keep_input_open) {
      close(in[1]);
      in[1] = -1;
    }
    // Text still buffered at the fork would exist in both processes, and the child's own flush
    // would put it into the pipes as if the engine had printed it.
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      // Only the test may hold the input's writing end, or it never ends.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        if (fd > STDERR_FILENO) close(fd);
      const int status = body();
      // _exit() runs no destructors or exit handlers of the test program, which belong to the
      // parent, and it does not flush stdio either, so the flush is done by hand.
      fflush(nullptr);
      _exit(status);
    }
    if (pid_ < 0) ADD_FAILURE() << error_text("fork");
    close(in[0]);
    // The parent must give up its copies of the writing ends. While it held them, reading would
    // not come to end of file and finish() would wait until the deadline.
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }

  // A child that was not waited for, after a failed assertion or at the deadline, is killed first,
  // so that the blocking waitpid cannot hang and no zombie is left.
  ~engine_child() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // A copy would close the same descriptors and kill the same child a second time.
  engine_child(const engine_child&) = delete;
  engine_child& operator=(const engine_child&) = delete;

  // Waits, collecting output, until condition holds; false at the deadline.
  bool wait_until(const std::function<bool()>& condition) {
    // The condition is tested before the deadline, so one that already holds succeeds even late.
    // Collecting between tests paces the loop at 10 ms or less and keeps the pipes from filling up
    // and blocking the child.
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline_) return false;
      collect(10);
    }
    return true;
  }

  // Searches all the error text gathered so far, so a message split over two reads is found, and
  // so is one that came before this call.
  bool wait_for_error_text(const std::string& text) {
    return wait_until(
        [&] { return err_text_.find(text) != std::string::npos; });
  }

  void send(const std::string& text) {
    // A child that left early must fail the case, not end the test.
    const sighandler_t previous = signal(SIGPIPE, SIG_IGN);
    if (write(in_, text.data(), text.size()) !=
        static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << error_text("sending input");
    signal(SIGPIPE, previous);
  }

  // The exit status once the child has ended and closed its streams; -1
  // after a signal or at the deadline.
  int finish() {
    // Input is closed before waiting: a child still asking for an answer then reads end of file
    // and can go on to its end.
    if (in_ >= 0) {
      close(in_);
      in_ = -1;
    }
    // Both streams are read to their end before the child is waited for. In the other order, a
    // child with more output than a pipe holds would block in write and not exit.
    while (out_ >= 0 || err_ >= 0) {
      if (std::chrono::steady_clock::now() > deadline_) {
        ADD_FAILURE() << "the case did not end in time";
        return -1;
      }
      collect(50);
    }
    int status = 0;
    // The streams may close before the process ends, so the wait polls with WNOHANG and the
    // deadline still holds.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline_) return -1;
      std::this_thread::sleep_for(5ms);
    }
    // From here on the pid may be given to another process; the flag keeps the destructor from
    // killing it.
    reaped_ = true;
    if (!WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

 private:
  void collect(int timeout_ms) {
    // poll() skips negative descriptors and reports no events for them, so a finished stream can
    // stay in the array. With both finished, the call is a plain delay.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return;
    drain(fds[0], &out_, &out_text_);
    drain(fds[1], &err_, &err_text_);
  }

  static void drain(const pollfd& p, int* fd, std::string* text) {
    // When the child closes its end, POLLHUP can come without POLLIN. It must still lead to a
    // read, since that read returns 0 and marks the stream as finished.
    if (*fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buffer[4096];
    // One read per call, at most 4096 bytes. What is left makes the next poll() return at once.
    const ssize_t n = read(*fd, buffer, sizeof buffer);
    if (n > 0) {
      text->append(buffer, n);
    } else {
      // End of file and read errors both end the stream; the -1 set here is what finish() waits
      // for.
      close(*fd);
      *fd = -1;
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
  std::string out_text_, err_text_;
  // Taken from the steady clock, so setting the system time does not move it.
  std::chrono::steady_clock::time_point deadline_;
};

// ---------------------------------------------------------------------------
// Options: test_options(), and the changes that each case makes.

// A recursive copy that keeps files as they are.
void recursive(copy_options& o) {
  copies_as_they_are(o);
  o.descend_directories = true;
}

// Recursion stays on because a move between file systems falls back to copying the tree, as
// DirectoryAcrossFileSystems shows. Links are examined as themselves, not as what they lead to.
void moving(copy_options& o) {
  recursive(o);
  o.move_mode = true;
  o.follow_links = FOLLOW_NEVER;
}

using option_change = void (*)(copy_options&);
// For cases that run with test_options() unchanged.
void install_as_is(copy_options&) {}

// Both names are relative to the case's tree, which is the child's working directory, and so they
// appear in messages exactly as written here.
struct copy_call {
  const char* source;
  const char* dest;
};

// What a case needs beyond the tree, the options and the copies.
struct case_setting {
  // Written in full before the child exists to read it, so it must fit into an empty pipe.
  std::string input = "";  // standard input
  // Set in the child for each case, so the modes of new entries do not depend on the mask of
  // whoever runs the tests.
  mode_t umask_bits = 022;
  bool unprivileged = false;             // run as uid/gid 65534 when root
  bool needs_root = false;               // device nodes, mounts, foreign owners
  std::vector<std::string> mounts = {};  // directories that get a tmpfs
  // Without it the listing leaves times out. OnlyIfNewer sets times in its tree and need not
  // repeat them in the expected one.
  bool show_times = false;
  // Passed to each copy of the case whether or not it is true: KnownAbsentIsNotExamined sets it
  // with the destination present, to show that the engine takes the caller's word.
  bool dest_known_absent = false;
  // This and the next switch give the options record a set of names to remember, kept across the
  // copies of the case.
  bool created_files = false;
  bool seen_sources = false;
  // Runs in the test while the engine works in the child, given the tree's
  // path; input stays open for it.
  void (*interact)(engine_child&, const std::string&) = nullptr;
};

// One row of the tables below. Result lines, tree, output and errors are compared as whole texts,
// so a stray backup file or an extra message fails the case as surely as a missing one.
struct engine_case {
  const char* name;
  std::vector<std::string> tree;
  option_change options;
  std::vector<copy_call> copies;
  // One line per copy: "ok" or "fail", then " into" when into_own_subtree
  // came back true and " renamed" when rename_done did.
  std::vector<std::string> results;
  std::vector<std::string> expected_tree;
  std::string out;
  std::string err;
  case_setting setting = {};
};

// GoogleTest finds this by its name and parameter types and prints the case's name; otherwise a
// failure would show the raw bytes of the struct.
void PrintTo(const engine_case& c, std::ostream* os) { *os << c.name; }

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Drops to the unprivileged user but keeps root as the saved id, so that
// the child can read the whole tree back afterwards.
bool drop_privileges() {
  // Groups first and the user last: after the user id changes, the process no longer has the right
  // to drop its groups or take a new group id.
  return setgroups(0, nullptr) == 0 &&
         setresgid(harness::unprivileged_gid, harness::unprivileged_gid, 0) ==
             0 &&
         setresuid(harness::unprivileged_uid, harness::unprivileged_uid, 0) ==
             0;
}

bool regain_privileges() {
  // Allowed because 0 was kept as the saved id: a process may set its ids to its present real,
  // effective or saved ones.
  return setresuid(0, 0, 0) == 0 && setresgid(0, 0, 0) == 0;
}

// The child's side: build the tree, run the copies, write what came back
// and the tree afterwards to report_path.
int run_case_in_child(const engine_case& c, const std::string& tree_path,
                      const std::string& report_path) {
  auto report = [&](const std::string& text, int status) {
    harness::write_file(report_path, text);
    return status;
  };
  if (!c.setting.mounts.empty()) {
    if (!harness::enter_private_mount_namespace())
      return report(error_text("private mounts"), 90);
  }
  if (chdir(tree_path.c_str()) != 0) return report(error_text("chdir"), 90);
  const bool drop = c.setting.unprivileged && geteuid() == 0;
  const uid_t uid = drop ? harness::unprivileged_uid : geteuid();
  const gid_t gid = drop ? harness::unprivileged_gid : getegid();
  const std::string setup =
      harness::make_tree(".", c.tree, uid, gid, c.setting.mounts);
  if (!setup.empty()) return report("fixture: " + setup, 90);
  if (drop && !drop_privileges()) return report(error_text("setresuid"), 90);

  umask(c.setting.umask_bits);
  program_name = "install";
  create_copy_registry();
  copy_options options = test_options();
  c.options(options);
  if (c.setting.created_files) create_created_files_set(&options);
  if (c.setting.seen_sources) create_seen_sources_set(&options);

  std::string text;
  for (const copy_call& call : c.copies) {
    // Values the engine must overwrite, so that a missing write shows.
    bool into_own_subtree = true;
    bool rename_done = options.move_mode;
    const bool ok = copy(call.source, call.dest, c.setting.dest_known_absent,
                         &options, &into_own_subtree, &rename_done);
    text += std::string(ok ? "ok" : "fail") +
            (into_own_subtree ? " into" : "") +
            (rename_done ? " renamed" : "") + "\n";
  }
  fflush(stdout);
  if (drop && !regain_privileges()) return report(error_text("setresuid"), 90);
  text += "tree:\n" + harness::list_tree(".", uid, gid, {.times = c.setting.show_times});
  return report(text, 0);
}

// One engine_case is one test. The body decides whether the machine can run it, starts the child
// and compares what came back.
class Engine : public testing::TestWithParam<engine_case> {};

TEST_P(Engine, Copies) {
  const engine_case& c = GetParam();
  // Mounts imply root even where the case does not set needs_root.
  if ((c.setting.needs_root || !c.setting.mounts.empty()) &&
      !harness::is_root())
    GTEST_SKIP() << "needs root for devices, mounts or other owners";
  // An ordinary user runs the unprivileged cases as itself, unless the tree
  // needs entries of another owner.
  const bool foreign_owner =
      std::any_of(c.tree.begin(), c.tree.end(), [](const std::string& line) {
        // Matches the notation's owner field, as in "e/ mode 0777 owner 0:0". The spaces keep
        // names that merely contain the word from matching.
        return line.find(" owner ") != std::string::npos;
      });
  if (c.setting.unprivileged && foreign_owner && !harness::is_root())
    GTEST_SKIP() << "needs root for entries of another owner";
  // Being root is not enough, since a system can still refuse a new mount namespace, as containers
  // often do.
  if (!c.setting.mounts.empty()) SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);

  harness::temp_dir dir;
  // The tree has a directory of its own, so the report file beside it does not turn up in the
  // listing.
  const std::string tree_path = dir / "t";
  const std::string report_path = dir / "report";
  ASSERT_EQ(mkdir(tree_path.c_str(), 0755), 0);
  engine_child child(
      [&] { return run_case_in_child(c, tree_path, report_path); },
      c.setting.input, c.setting.interact != nullptr);
  // A failed assertion inside the interaction returns from that function alone. The test still
  // reaches finish(), which closes the input and so releases a child waiting for an answer.
  if (c.setting.interact) c.setting.interact(child, tree_path);
  const int status = child.finish();
  // Read after the child has ended, because the child writes the report as its last step.
  const std::string report = harness::read_file(report_path);
  // A status other than 0 means that the setup failed (90), or that the child was killed or ran
  // out of time (-1). The report and the error text give the reason, and comparing results would
  // add nothing.
  ASSERT_EQ(status, 0) << report << "\nstderr: " << child.err();

  EXPECT_EQ(report, joined(c.results) + "tree:\n" +
                        harness::listing_of(c.expected_tree));
  EXPECT_EQ(child.out(), c.out);
  EXPECT_EQ(child.err(), c.err);
}

std::string case_name(const testing::TestParamInfo<engine_case>& info) {
  // Becomes part of the test's name, so it has to be made of letters and digits and be unique
  // within its table.
  return info.param.name;
}

// ---------------------------------------------------------------------------
// Interactions: the test changes the tree while the engine waits for it.

// The destination goes while the overwrite question is open.
void remove_destination_when_asked(engine_child& child,
                                   const std::string& tree) {
  // The question shows that the engine has already examined b and found it present. Removing b
  // earlier would test an ordinary copy to an absent name.
  ASSERT_TRUE(child.wait_for_error_text("install: overwrite `b'? "));
  ASSERT_EQ(unlink((tree + "/b").c_str()), 0);
  // Sent after the unlink, so the engine cannot act on the answer while b still exists.
  child.send("y\n");
}

// While the engine waits to read the fifo it copies (the backup made), the
// backup disappears and a directory takes the destination's name: the copy
// fails and the backup cannot come back.
void spoil_backup_while_reading_fifo(engine_child& child,
                                     const std::string& tree) {
  // The simple backup name of b. Its appearance shows that the engine has moved the old file aside
  // and left the name b free.
  const std::string backup = tree + "/b~";
  struct stat status;
  ASSERT_TRUE(
      child.wait_until([&] { return lstat(backup.c_str(), &status) == 0; }));
  // With the backup gone, the engine's later attempt to rename it back fails with "No such file or
  // directory".
  ASSERT_EQ(unlink(backup.c_str()), 0);
  ASSERT_EQ(mkdir((tree + "/b").c_str(), 0755), 0);
  // mkdir() applies the test process's mask, while chmod() sets the mode exactly, as the expected
  // listing needs.
  ASSERT_EQ(chmod((tree + "/b").c_str(), 0755), 0);
  int writer = -1;
  ASSERT_TRUE(child.wait_until([&] {
    // Without O_NONBLOCK this open would block until a reader came, and the deadline could not end
    // it. Success means that the engine has the fifo open for reading, and it also releases the
    // engine from its own wait.
    writer = open((tree + "/p").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;  // ENXIO until the engine opens it for reading
  }));
  // Nothing is written: the engine reads end of file, and the case is decided by the directory now
  // standing at b.
  close(writer);
}

// ---------------------------------------------------------------------------

const engine_case install_cases[] = {
    {"NewFileGetsTheFixedMode",
     {"a = data mode 0755"},
     install_as_is,
     {{"a", "b"}},
     {"ok"},
     {"a = data mode 0755", "b = data mode 0600"},
     "",
     ""},
    {"ExistingIsReplacedByANewFile",
     {"a = new", "b = old", "c => b"},
     install_as_is,
     {{"a", "b"}},
     {"ok"},
     {"a = new", "b = new mode 0600", "c = old"},
     "",
     ""},
    {"FileOntoItself",
     {"a = x"},
     install_as_is,
     {{"a", "a"}},
     {"fail"},
     {"a = x"},
     "",
     "install: `a' and `a' are the same file\n"},
    {"LinkOntoItsTarget",
     {"l -> b", "b = x"},
     install_as_is,
     {{"l", "b"}},
     {"fail"},
     {"l -> b", "b = x"},
     "",
     "install: `l' and `b' are the same file\n"},
    {"FileOntoALinkToIt",
     {"a = x", "l -> a"},
     install_as_is,
     {{"a", "l"}},
     {"ok"},
     {"a = x", "l = x mode 0600"},
     "",
     ""},
    {"LinkOntoItself",
     {"a = x", "l -> a"},
     install_as_is,
     {{"l", "l"}},
     {"fail"},
     {"a = x", "l -> a"},
     "",
     "install: `l' and `l' are the same file\n"},
    {"LinkOntoALinkOfItsChain",
     {"so -> so.1", "so.1 -> so.1.0", "so.1.0 = x"},
     install_as_is,
     {{"so", "so.1"}},
     {"fail"},
     {"so -> so.1", "so.1 -> so.1.0", "so.1.0 = x"},
     "",
     "install: `so' and `so.1' are the same file\n"},
    {"LinkOntoALinkToTheSameFile",
     {"a = x", "l -> a", "m -> a"},
     install_as_is,
     {{"l", "m"}},
     {"ok"},
     {"a = x", "l -> a", "m = x mode 0600"},
     "",
     ""},
    {"DanglingLinkIsReplaced",
     {"a = x", "l -> missing"},
     install_as_is,
     {{"a", "l"}},
     {"ok"},
     {"a = x", "l = x mode 0600"},
     "",
     ""},
    // Where nothing removes the destination first, the copy would be
    // written through the link: it is the missing file it names, so nothing
    // is asked and the creation finds the link in its way.
    {"DanglingLinkWrittenThrough",
     {"a = x", "l -> missing"},
     [](copy_options& o) {
       o.remove_dest_first = false;
       o.overwrite_mode = OVERWRITE_ASK;
     },
     {{"a", "l"}},
     {"fail"},
     {"a = x", "l -> missing"},
     "",
     "install: cannot create regular file `l': File exists\n"},
    {"DanglingLinkNeverOverwritten",
     {"a = x", "l -> missing"},
     [](copy_options& o) {
       o.remove_dest_first = false;
       // Elsewhere this mode leaves an existing destination alone and returns ok. The dangling
       // link counts as a missing file here, so the copy is tried and fails.
       o.overwrite_mode = OVERWRITE_NEVER;
     },
     {{"a", "l"}},
     {"fail"},
     {"a = x", "l -> missing"},
     "",
     "install: cannot create regular file `l': File exists\n"},
    {"DanglingLinkIsBackedUp",
     {"a = x", "l -> missing"},
     [](copy_options& o) {
       // Even with removal switched off, the backup clears the name: renaming l moves the link
       // itself to l~, not the missing file it names.
       o.remove_dest_first = false;
       o.backup_type = suffixed_backups;
     },
     {{"a", "l"}},
     {"ok"},
     {"a = x", "l = x mode 0600", "l~ -> missing"},
     "",
     ""},
    {"MissingSource",
     {},
     install_as_is,
     {{"missing", "b"}},
     {"fail"},
     {},
     "",
     "install: cannot stat `missing': No such file or directory\n"},
    {"DestinationCannotBeExamined",
     {"a = x", "f = y"},
     install_as_is,
     {{"a", "f/b"}},
     {"fail"},
     {"a = x", "f = y"},
     "",
     "install: cannot stat `f/b': Not a directory\n"},
    {"DirectoryIsOmitted",
     {"d/"},
     install_as_is,
     {{"d", "e"}},
     {"fail"},
     {"d/"},
     "",
     "install: omitting directory `d'\n"},
    {"FileOntoADirectory",
     {"a = x", "d/"},
     install_as_is,
     {{"a", "d"}},
     {"fail"},
     {"a = x", "d/"},
     "",
     "install: cannot overwrite directory `d' with non-directory\n"},
    {"VerboseRemovalAndCopy",
     {"a = x", "b = y"},
     [](copy_options& o) { o.print_actions = true; },
     {{"a", "b"}},
     {"ok"},
     {"a = x", "b = x mode 0600"},
     "removed `b'\n`a' -> `b'\n",
     ""},
    {"DeviceIsReadAsData",
     {"n -> /dev/null"},
     install_as_is,
     {{"n", "b"}},
     {"ok"},
     {"n -> /dev/null", "b = '' mode 0600"},
     "",
     ""},
    {"KnownAbsentIsNotExamined",
     {"a = x", "b = y"},
     install_as_is,
     {{"a", "b"}},
     {"fail"},
     {"a = x", "b = y"},
     "",
     "install: cannot create regular file `b': File exists\n",
     {.dest_known_absent = true}},
    {"JustCreatedIsNotOverwritten",
     {"a = x", "b = y", "d/"},
     install_as_is,
     {{"a", "d/f"}, {"b", "d/f"}},
     {"ok", "fail"},
     {"a = x", "b = y", "d/", "d/f = x mode 0600"},
     "",
     "install: will not overwrite just-created `d/f' with `b'\n",
     {.created_files = true}},
    {"JustCreatedGetsNumberedBackup",
     {"a = x", "b = y", "d/"},
     [](copy_options& o) { o.backup_type = numbered_backups; },
     {{"a", "d/f"}, {"b", "d/f"}},
     {"ok", "ok"},
     {"a = x", "b = y", "d/", "d/f = y mode 0600", "d/f.~1~ = x mode 0600"},
     "",
     "",
     {.created_files = true}},
    {"SourceNamedTwice",
     {"a = x", "d/", "e/"},
     install_as_is,
     {{"a", "d/a"}, {"a", "e/a"}},
     {"ok", "ok"},
     {"a = x", "d/", "d/a = x mode 0600", "e/"},
     "",
     "install: warning: source file `a' specified more than once\n",
     {.seen_sources = true}},
    {"DestinationCannotBeRemoved",
     {"a = x", "ro/ mode 0555", "ro/b = old"},
     install_as_is,
     {{"a", "ro/b"}},
     {"fail"},
     {"a = x", "ro/ mode 0555", "ro/b = old"},
     "",
     "install: cannot remove `ro/b': Permission denied\n",
     {.unprivileged = true}},
    {"DestinationGoesBeforeRemoval",
     {"a = x", "b = y"},
     [](copy_options& o) {
       o.overwrite_mode = OVERWRITE_ASK;
       o.print_actions = true;
     },
     {{"a", "b"}},
     {"ok"},
     {"a = x", "b = x mode 0600"},
     "removed `b'\n`a' -> `b'\n",
     "install: overwrite `b'? ",
     {.interact = remove_destination_when_asked}},
};

// Old destinations are renamed, not removed. The simple form of the name is b~ and the numbered
// form b.~N~, with N one above the highest present: .~4~ leads to .~5~. The existing style takes
// the numbered form if a numbered backup is there and the simple form otherwise. A simple backup
// may replace an older one; a numbered one must not.
const engine_case backup_cases[] = {
    {"SimpleBackup",
     {"a = new", "b = old"},
     [](copy_options& o) {
       o.backup_type = suffixed_backups;
       o.print_actions = true;
     },
     {{"a", "b"}},
     {"ok"},
     {"a = new", "b = new mode 0600", "b~ = old"},
     "`a' -> `b' (backup: `b~')\n",
     ""},
    {"NumberedBackup",
     {"a = new", "b = old", "b.~1~ = older"},
     [](copy_options& o) { o.backup_type = numbered_backups; },
     {{"a", "b"}},
     {"ok"},
     {"a = new", "b = new mode 0600", "b.~1~ = older", "b.~2~ = old"},
     "",
     ""},
    {"ExistingStyleWithoutNumbers",
     {"a = new", "b = old"},
     [](copy_options& o) { o.backup_type = existing_style_backups; },
     {{"a", "b"}},
     {"ok"},
     {"a = new", "b = new mode 0600", "b~ = old"},
     "",
     ""},
    {"ExistingStyleWithNumbers",
     {"a = new", "b = old", "b.~4~ = older"},
     [](copy_options& o) { o.backup_type = existing_style_backups; },
     {{"a", "b"}},
     {"ok"},
     {"a = new", "b = new mode 0600", "b.~4~ = older", "b.~5~ = old"},
     "",
     ""},
    {"NumberedNeverReplacesAnOlder",
     // An unlistable directory makes the numbered name .~1~, which exists.
     {"a = new", "d/ mode 0300", "d/b = old", "d/b.~1~ = older"},
     [](copy_options& o) { o.backup_type = numbered_backups; },
     {{"a", "d/b"}},
     {"fail"},
     {"a = new", "d/ mode 0300", "d/b = old", "d/b.~1~ = older"},
     "",
     "install: cannot backup `d/b': File exists\n",
     {.unprivileged = true}},
    {"FailedCopyRestoresTheBackup",
     {"a = new mode 0000", "b = old"},
     [](copy_options& o) {
       o.backup_type = suffixed_backups;
       o.print_actions = true;
     },
     {{"a", "b"}},
     {"fail"},
     {"a = new mode 0000", "b = old"},
     "`a' -> `b' (backup: `b~')\n`b~' -> `b' (unbackup)\n",
     "install: cannot open `a' for reading: Permission denied\n",
     {.unprivileged = true}},
    {"BackupCannotBeRestored",
     {"p |", "b = old"},
     [](copy_options& o) {
       o.backup_type = suffixed_backups;
       o.print_actions = true;
     },
     {{"p", "b"}},
     {"fail"},
     {"p |", "b/"},
     "`p' -> `b' (backup: `b~')\n",
     "install: cannot create regular file `b': File exists\n"
     "install: cannot un-backup `b': No such file or directory\n",
     {.interact = spoil_backup_while_reading_fifo}},
    {"NameIsTheSource",
     {"f~ = new", "f = old"},
     [](copy_options& o) { o.backup_type = suffixed_backups; },
     {{"f~", "f"}},
     {"fail"},
     {"f~ = new", "f = old"},
     "",
     "install: backing up `f' would destroy source;  `f~' not copied\n"},
    {"NameIsTheSourceRespelled",
     {"f~ = new", "f = old"},
     [](copy_options& o) { o.backup_type = suffixed_backups; },
     {{"./f~", "f"}},
     {"fail"},
     {"f~ = new", "f = old"},
     "",
     "install: backing up `f' would destroy source;  `./f~' not copied\n"},
    {"NameIsWhereTheSourceLinkLeads",
     {"s -> f~", "f~ = new", "f = old"},
     [](copy_options& o) { o.backup_type = suffixed_backups; },
     {{"s", "f"}},
     {"fail"},
     {"s -> f~", "f~ = new", "f = old"},
     "",
     "install: backing up `f' would destroy source;  `s' not copied\n"},
    // The rename replaces only the backup name's own entry: another hard
    // link of the source loses nothing.
    {"NameIsAnotherLinkOfTheSource",
     {"s = new", "f~ => s", "f = old"},
     [](copy_options& o) { o.backup_type = suffixed_backups; },
     {{"s", "f"}},
     {"ok"},
     {"f = new mode 0600", "f~ = old", "s = new"},
     "",
     ""},
    // A directory that allows 14 bytes cuts a numbered backup's name to the
    // simple form, which another file's backup may hold already.
    {"ShortNumberedNeverReplaces",
     {"s = new", "abcdefghijklmn = old", "abcdefghijklm~ = other"},
     [](copy_options& o) {
       // The name has 14 letters, and .~1~ would make 18 bytes. Under a limit of 14 the name is
       // cut to 13 letters plus the tilde, which is the other file's backup name here.
       o.backup_type = numbered_backups;
       name_length_query = [](const char*, int) -> long { return 14; };
     },
     {{"s", "abcdefghijklmn"}},
     {"fail"},
     {"s = new", "abcdefghijklmn = old", "abcdefghijklm~ = other"},
     "",
     "install: cannot backup `abcdefghijklmn': File exists\n"},
    {"ShortSimpleReplacesItsOwn",
     {"s = new", "abcdefghijklmn = old", "abcdefghijklm~ = other"},
     [](copy_options& o) {
       // The same shortened name is taken as in the case above, but a simple backup is allowed to
       // replace an older one, so the copy succeeds and "other" is lost.
       o.backup_type = suffixed_backups;
       name_length_query = [](const char*, int) -> long { return 14; };
     },
     {{"s", "abcdefghijklmn"}},
     {"ok"},
     {"s = new", "abcdefghijklmn = new mode 0600", "abcdefghijklm~ = old"},
     "",
     ""},
    {"NameIsTheSourceWhenMoving",
     {"f~ = new", "f = old"},
     [](copy_options& o) {
       moving(o);
       o.backup_type = suffixed_backups;
     },
     {{"f~", "f"}},
     {"fail"},
     {"f~ = new", "f = old"},
     "",
     "install: backing up `f' would destroy source;  `f~' not moved\n"},
    {"DestinationCannotBeBackedUp",
     {"a = x", "ro/ mode 0555", "ro/b = old"},
     [](copy_options& o) { o.backup_type = suffixed_backups; },
     {{"a", "ro/b"}},
     {"fail"},
     {"a = x", "ro/ mode 0555", "ro/b = old"},
     "",
     "install: cannot backup `ro/b': Permission denied\n",
     {.unprivileged = true}},
    {"DestinationGoesBeforeBackup",
     {"a = x", "b = y"},
     [](copy_options& o) {
       // With b gone by the time it would be renamed, there is nothing to back up. The copy
       // succeeds, and its line names no backup.
       o.backup_type = suffixed_backups;
       o.overwrite_mode = OVERWRITE_ASK;
       o.print_actions = true;
     },
     {{"a", "b"}},
     {"ok"},
     {"a = x", "b = x mode 0600"},
     "`a' -> `b'\n",
     "install: overwrite `b'? ",
     {.interact = remove_destination_when_asked}},
};

// An entry left alone by choice still counts as ok. Each question takes one line of input: with
// "no" and "Yes", b is kept and d is replaced, while end of input counts as a refusal. The mode is
// shown when the user lacks write permission, which is why that case does not run as root. In
// OnlyIfNewer the source's time 1000 lies between 2000, which is kept, and 500, which is replaced.
const engine_case overwrite_cases[] = {
    {"Never",
     {"a = x", "b = y"},
     [](copy_options& o) { o.overwrite_mode = OVERWRITE_NEVER; },
     {{"a", "b"}},
     {"ok"},
     {"a = x", "b = y"},
     "",
     ""},
    {"AskEachTime",
     {"a = x", "b = y", "c = z", "d = w"},
     [](copy_options& o) { o.overwrite_mode = OVERWRITE_ASK; },
     {{"a", "b"}, {"c", "d"}},
     {"ok", "ok"},
     {"a = x", "b = y", "c = z", "d = z mode 0600"},
     "",
     "install: overwrite `b'? install: overwrite `d'? ",
     {.input = "no\nYes\n"}},
    {"AskAtEndOfInput",
     {"a = x", "b = y"},
     [](copy_options& o) { o.overwrite_mode = OVERWRITE_ASK; },
     {{"a", "b"}},
     {"ok"},
     {"a = x", "b = y"},
     "",
     "install: overwrite `b'? "},
    {"AskShowsTheProtectedMode",
     {"a = x", "b = y mode 0444"},
     [](copy_options& o) { o.overwrite_mode = OVERWRITE_ASK; },
     {{"a", "b"}},
     {"ok"},
     {"a = x", "b = y mode 0444"},
     "",
     "install: overwrite `b', overriding mode 0444? ",
     {.input = "n\n", .unprivileged = true}},
    {"OnlyIfNewer",
     {"a = x mtime 1000", "b = y mtime 2000", "c = z mtime 500"},
     [](copy_options& o) { o.only_if_newer = true; },
     {{"a", "b"}, {"a", "c"}},
     {"ok renamed", "ok"},
     {"a = x", "b = y", "c = x mode 0600"},
     "",
     ""},
};

// "renamed" tells the caller that the source needs no further handling: it was renamed or removed,
// or it stays by choice, as in NeverOverwrites. A plain "ok" means that the entry was copied to
// another file system and the source is still there. A move into the source's own subtree returns
// ok as well, so the caller has to look at into_own_subtree to see the refusal.
const engine_case move_cases[] = {
    {"ByRename",
     {"d/", "d/f = x"},
     [](copy_options& o) {
       moving(o);
       o.print_actions = true;
     },
     {{"d", "e"}},
     {"ok renamed"},
     {"e/", "e/f = x"},
     "`d' -> `e'\n",
     ""},
    {"IntoOwnSubdirectory",
     {"d/"},
     moving,
     {{"d", "d/sub"}},
     {"ok into"},
     {"d/"},
     "",
     "install: cannot move `d' to a subdirectory of itself, `d/sub'\n"},
    {"OntoASecondLinkDropsTheSource",
     {"a = x", "b => a"},
     [](copy_options& o) {
       moving(o);
       o.print_actions = true;
     },
     {{"a", "b"}},
     {"ok renamed"},
     {"b = x"},
     "removed `a'\n",
     ""},
    {"KeptSecondLinkNotReportedRemoved",
     {"a = x", "b => a"},
     [](copy_options& o) {
       moving(o);
       o.print_actions = true;
       // Both links stay, so there must be no "removed" line, yet the flag comes back true and the
       // caller leaves the source in place.
       o.overwrite_mode = OVERWRITE_NEVER;
     },
     {{"a", "b"}},
     {"ok renamed"},
     {"a = x links#1", "b = x links#1"},
     "",
     ""},
    {"SecondLinkCannotBeRemoved",
     {"ro/ mode 0555", "ro/a = x", "b => ro/a"},
     moving,
     {{"ro/a", "b"}},
     {"fail"},
     {"ro/ mode 0555", "ro/a = x links#1", "b = x links#1"},
     "",
     "install: cannot remove `ro/a': Permission denied\n",
     {.unprivileged = true}},
    {"CannotRename",
     {"a = x", "ro/ mode 0555"},
     moving,
     {{"a", "ro/a"}},
     {"fail"},
     {"a = x", "ro/ mode 0555"},
     "",
     "install: cannot move `a' to `ro/a': Permission denied\n",
     {.unprivileged = true}},
    // A mount point cannot be renamed: the old destination comes back
    // from its backup name instead of leaving its own name empty.
    {"FailurePutsTheBackupBack",
     {"m/", "d = old"},
     [](copy_options& o) {
       moving(o);
       o.backup_type = suffixed_backups;
     },
     {{"m", "d"}},
     {"fail"},
     {"d = old", "m/"},
     "",
     "install: cannot move `m' to `d': Device or resource busy\n",
     {.needs_root = true, .mounts = {"m"}}},
    {"NeverOverwrites",
     {"a = x", "b = y"},
     [](copy_options& o) {
       moving(o);
       // The refused move is reported as renamed although both files stay where they were.
       o.overwrite_mode = OVERWRITE_NEVER;
     },
     {{"a", "b"}},
     {"ok renamed"},
     {"a = x", "b = y"},
     "",
     ""},
    {"AsksAboutProtectedOnATerminal",
     {"a = x", "b = y mode 0444"},
     [](copy_options& o) {
       moving(o);
       // The engine goes by this field and does not look at the descriptor itself: standard input
       // is a pipe here, and the question is asked all the same.
       o.input_is_terminal = true;
     },
     {{"a", "b"}},
     {"ok renamed"},
     {"a = x", "b = y mode 0444"},
     "",
     "install: overwrite `b', overriding mode 0444? ",
     {.input = "n\n", .unprivileged = true}},
    {"DirectoryOntoAFileWithBackup",
     {"d/", "d/g = x", "f = old"},
     [](copy_options& o) {
       moving(o);
       o.backup_type = suffixed_backups;
     },
     {{"d", "f"}},
     {"ok renamed"},
     {"f/", "f/g = x", "f~ = old"},
     "",
     ""},
    {"AcrossFileSystemsCopies",
     {"a = x", "other/", "other/a = old"},
     [](copy_options& o) {
       moving(o);
       o.print_actions = true;
     },
     {{"a", "other/a"}},
     {"ok"},
     {"a = x", "other/", "other/a = x"},
     "`a' -> `other/a'\n",
     "",
     {.needs_root = true, .mounts = {"other"}}},
    {"DirectoryAcrossFileSystems",
     {"d/ mode 0750", "d/f = x", "other/"},
     [](copy_options& o) {
       moving(o);
       o.print_actions = true;
     },
     {{"d", "other/d"}},
     {"ok"},
     {"d/ mode 0750", "d/f = x", "other/", "other/d/ mode 0750",
      "other/d/f = x"},
     "`d' -> `other/d'\n`d/f' -> `other/d/f'\n",
     "",
     {.needs_root = true, .mounts = {"other"}}},
    {"AcrossFileSystemsOntoAFullDir",
     {"d/", "d/f = x", "other/", "other/d/", "other/d/g = y"},
     moving,
     {{"d", "other/d"}},
     {"fail"},
     {"d/", "d/f = x", "other/", "other/d/", "other/d/g = y"},
     "",
     "install: inter-device move failed: `d' to `other/d'; unable to remove "
     "target: Directory not empty\n",
     {.needs_root = true, .mounts = {"other"}}},
};

// Long enough to expose a link target cut off by a small buffer, yet within Linux's limit of 4096
// bytes for a path. It stands before the table that uses it because globals of one source file are
// initialized in order.
const std::string long_target(3000, 'x');

// Failures inside a tree are local: the entry is reported and the result becomes fail, while the
// rest is still copied. CyclicLinkFollowed thus ends with e/f in place, and
// DirectoryIntoItsOwnSubtree leaves a partial d/sub behind.
const engine_case tree_cases[] = {
    {"TreeIsCopied",
     {"d/", "d/f = x mode 0640", "d/s/", "d/s/g = y", "d/l -> f"},
     recursive,
     {{"d", "e"}},
     {"ok"},
     {"d/", "d/f = x mode 0640", "d/s/", "d/s/g = y", "d/l -> f", "e/",
      "e/f = x mode 0640", "e/s/", "e/s/g = y", "e/l -> f"},
     "",
     ""},
    {"ClosedDirectoryOpenWhileFilled",
     {"d/ mode 0555", "d/f = x"},
     [](copy_options& o) {
       recursive(o);
       o.print_actions = true;
     },
     {{"d", "e"}},
     {"ok"},
     {"d/ mode 0555", "d/f = x", "e/ mode 0555", "e/f = x"},
     "`d' -> `e'\n`d/f' -> `e/f'\n",
     ""},
    {"ExistingDirectoryIsReused",
     {"d/", "d/f = x", "e/ mode 0700"},
     [](copy_options& o) {
       recursive(o);
       o.print_actions = true;
     },
     {{"d", "e"}},
     {"ok"},
     {"d/", "d/f = x", "e/ mode 0700", "e/f = x"},
     "`d/f' -> `e/f'\n",
     ""},
    {"DirectoryIntoItsOwnSubtree",
     {"d/", "d/f = x"},
     recursive,
     {{"d", "d/sub"}},
     {"fail into"},
     {"d/", "d/f = x", "d/sub/", "d/sub/f = x"},
     "",
     "install: cannot copy a directory, `d', into itself, `d/sub'\n"},
    {"CyclicLinkFollowed",
     {"d/", "d/f = x", "d/up -> ."},
     [](copy_options& o) {
       recursive(o);
       o.follow_links = FOLLOW_ALWAYS;
     },
     {{"d", "e"}},
     {"fail"},
     {"d/", "d/f = x", "d/up -> .", "e/", "e/f = x"},
     "",
     "install: cannot copy cyclic symbolic link `d/up'\n"},
    {"DirectoryCopiedTwice",
     {"d/"},
     recursive,
     {{"d", "e"}, {"d", "f"}},
     {"ok", "fail"},
     {"d/", "e/"},
     "",
     "install: will not create hard link `f' to directory `e'\n"},
    {"CopiedTwiceFollowingLinks",
     {"d/"},
     [](copy_options& o) {
       recursive(o);
       o.follow_links = FOLLOW_ALWAYS;
     },
     {{"d", "e"}, {"d", "f"}},
     {"ok", "ok"},
     {"d/", "e/", "f/"},
     "",
     ""},
    {"DirectoryOntoAFile",
     {"d/", "f = x"},
     recursive,
     {{"d", "f"}},
     {"fail"},
     {"d/", "f = x"},
     "",
     "install: cannot overwrite non-directory `f' with directory `d'\n"},
    {"DirectoryCannotBeCreated",
     {"d/"},
     recursive,
     {{"d", "nodir/e"}},
     {"fail"},
     {"d/"},
     "",
     "install: cannot create directory `nodir/e': No such file or directory\n"},
    {"DirectoryCannotBeRead",
     {"d/ mode 0300"},
     recursive,
     {{"d", "e"}},
     {"fail"},
     {"d/ mode 0300", "e/ mode 0300"},
     "",
     "install: cannot access `d': Permission denied\n",
     {.unprivileged = true}},
    {"StayOnFileSystem",
     {"d/", "d/f = x", "d/m/", "d/m/x = y"},
     [](copy_options& o) {
       recursive(o);
       // The mount point itself is created as an empty e/m, while d/m/x behind it is left out.
       o.stay_on_file_system = true;
     },
     {{"d", "e"}},
     {"ok"},
     {"d/", "d/f = x", "d/m/", "d/m/x = y", "e/", "e/f = x", "e/m/"},
     "",
     "",
     {.needs_root = true, .mounts = {"d/m"}}},
    {"KeepTimes",
     {"d/ mtime 1000", "d/f = x mtime 2000"},
     [](copy_options& o) {
       recursive(o);
       o.keep_times = true;
     },
     {{"d", "e"}},
     {"ok"},
     {"d/ mtime 1000", "d/f = x mtime 2000", "e/ mtime 1000",
      "e/f = x mtime 2000"},
     "",
     "",
     {.show_times = true}},
    {"TimesCannotBeKept",
     {"d/", "e/ mode 0777 owner 0:0"},
     [](copy_options& o) {
       recursive(o);
       o.keep_times = true;
     },
     {{"d", "e"}},
     {"ok"},
     {"d/", "e/ mode 0777 owner 0:0"},
     "",
     "install: preserving times for `e': Operation not permitted\n",
     {.unprivileged = true}},
    {"TimesNotKeptAreFatal",
     {"d/", "e/ mode 0777 owner 0:0"},
     [](copy_options& o) {
       recursive(o);
       o.keep_times = true;
       // Same tree and same message as in the case above; this field alone turns the result into a
       // failure.
       o.attribute_failure_fatal = true;
     },
     {{"d", "e"}},
     {"fail"},
     {"d/", "e/ mode 0777 owner 0:0"},
     "",
     "install: preserving times for `e': Operation not permitted\n",
     {.unprivileged = true}},
    {"KeepPermissionsDespiteMask",
     {"d/ mode 0750", "d/f = x mode 0640"},
     [](copy_options& o) {
       recursive(o);
       // The mask 077 would cut 0750 to 0700 and 0640 to 0600, so the expected modes show that
       // they were set again after creation.
       o.keep_permissions = true;
     },
     {{"d", "e"}},
     {"ok"},
     {"d/ mode 0750", "d/f = x mode 0640", "e/ mode 0750", "e/f = x mode 0640"},
     "",
     "",
     {.umask_bits = 077}},
    {"KeepOwner",
     {"d/ owner 65534:65534", "d/f = x owner 65534:65534"},
     [](copy_options& o) {
       recursive(o);
       o.keep_owner = true;
     },
     {{"d", "e"}},
     {"ok"},
     {"d/ owner 65534:65534", "d/f = x owner 65534:65534",
      "e/ owner 65534:65534", "e/f = x owner 65534:65534"},
     "",
     "",
     {.needs_root = true}},
    // The bits kept from group and others until the owner is settled come
    // back only as far as the mask lets them, whatever the kind of entry.
    {"KeepOwnerUnderTheMask",
     {"d/", "d/f = x mode 0666", "d/x = y mode 0777", "d/p | mode 0666",
      "d/s/ mode 0777"},
     [](copy_options& o) {
       recursive(o);
       o.keep_owner = true;
     },
     {{"d", "e"}},
     {"ok"},
     {"d/", "d/f = x mode 0666", "d/x = y mode 0777", "d/p | mode 0666",
      "d/s/ mode 0777", "e/", "e/f = x", "e/x = y mode 0755", "e/p |", "e/s/"},
     "",
     ""},
    {"LinkOwnerCannotBeKept",
     {"d/", "d/l -> x owner 0:0"},
     [](copy_options& o) {
       recursive(o);
       o.keep_owner = true;
       // Set by hand although the process is not root: the engine reports the failed owner change
       // on the strength of this field, not of the user id. The link has been made by then and
       // stays.
       o.owner_change_privileged = true;
     },
     {{"d", "e"}},
     {"fail"},
     {"d/", "d/l -> x owner 0:0", "e/", "e/l -> x"},
     "",
     "install: failed to preserve ownership for e/l: Operation not "
     "permitted\n",
     {.unprivileged = true}},
    {"KeepHardLinksInATree",
     {"d/", "d/a = x", "d/b => d/a"},
     [](copy_options& o) {
       // The numbered links# marks separate the two pairs: a and b in e must be links of each
       // other, not of the source files.
       recursive(o);
       o.keep_hard_links = true;
     },
     {{"d", "e"}},
     {"ok"},
     {"d/", "d/a = x links#1", "d/b = x links#1", "e/", "e/a = x links#2",
      "e/b = x links#2"},
     "",
     ""},
    {"KeepHardLinksReplacesDest",
     {"a = x", "b => a", "e = old"},
     [](copy_options& o) {
       o.keep_hard_links = true;
       // c is recorded for the inode that a and b share, so the second copy becomes a hard link to
       // c. link() cannot replace an existing name, so e is removed even with this switched off,
       // and the removal is printed after the copy's line.
       o.remove_dest_first = false;
       o.print_actions = true;
     },
     {{"a", "c"}, {"b", "e"}},
     {"ok", "ok"},
     {"a = x links#1", "b = x links#1", "c = x mode 0600 links#2",
      "e = x mode 0600 links#2"},
     "`a' -> `c'\n`b' -> `e'\nremoved `e'\n",
     ""},
    {"HardLinkToEarlierCopyFails",
     {"a = x", "b => a"},
     [](copy_options& o) { o.keep_hard_links = true; },
     {{"a", "c"}, {"b", "nodir/e"}},
     {"ok", "fail"},
     {"a = x links#1", "b = x links#1", "c = x mode 0600"},
     "",
     "install: cannot create hard link `nodir/e' to `c': No such file or "
     "directory\n"},
};

// Several cases pair a success with a failure, mostly by naming a directory that does not exist,
// so that each kind of entry has its own error message checked. In SymbolicLinkMode the second
// copy is refused because a target "a" inside sub/ would be looked up in sub/.
const engine_case link_and_special_cases[] = {
    {"SymbolicLinkMode",
     {"a = x", "sub/"},
     [](copy_options& o) { o.symbolic_link = true; },
     {{"a", "b"}, {"a", "sub/b"}},
     {"ok", "fail"},
     {"a = x", "b -> a", "sub/"},
     "",
     "install: `sub/b': can make relative symbolic links only in current "
     "directory\n"},
    {"SymbolicLinkOntoAKeptDest",
     {"a = x", "b = y"},
     [](copy_options& o) {
       o.symbolic_link = true;
       // symlink() does not replace an existing name, so without prior removal the copy fails and
       // b keeps its contents.
       o.remove_dest_first = false;
     },
     {{"a", "b"}},
     {"fail"},
     {"a = x", "b = y"},
     "",
     "install: cannot create symbolic link `b' to `a': File exists\n"},
    {"HardLinkMode",
     {"a = x", "b => a"},
     [](copy_options& o) { o.hard_link = true; },
     {{"a", "c"}, {"a", "b"}, {"a", "nodir/c"}},
     {"ok", "ok", "fail"},
     {"a = x links#1", "b = x links#1", "c = x links#1"},
     "",
     "install: cannot create link `nodir/c': No such file or directory\n"},
    {"FifoIsRecreated",
     {"p | mode 0640"},
     recursive,
     {{"p", "q"}, {"p", "nodir/q"}},
     {"ok", "fail"},
     {"p | mode 0640", "q | mode 0640"},
     "",
     "install: cannot create fifo `nodir/q': No such file or directory\n"},
    {"SocketIsRecreated",
     {"s socket"},
     recursive,
     {{"s", "t"}, {"s", "nodir/t"}},
     {"ok", "fail"},
     {"s socket", "t socket"},
     "",
     "install: cannot create special file `nodir/t': No such file or "
     "directory\n"},
    {"DeviceIsRecreated",
     {"c char 1,3"},
     recursive,
     {{"c", "d"}},
     {"ok"},
     {"c char 1,3", "d char 1,3"},
     "",
     "",
     {.needs_root = true}},
    {"SymbolicLinksCopiedAsLinks",
     {"l -> " + long_target, "k -> a", "n = y"},
     [](copy_options& o) {
       recursive(o);
       // Both links are copied as links, and the regular file n gives way to one. Neither target
       // exists, so following them would fail.
       o.follow_links = FOLLOW_NEVER;
     },
     {{"l", "m"}, {"k", "n"}},
     {"ok", "ok"},
     {"l -> " + long_target, "m -> " + long_target, "k -> a", "n -> a"},
     "",
     ""},
};

// The first argument and the case name frame the test name, giving
// Install/Engine.Copies/NewFileGetsTheFixedMode, by which one case can be run alone.
INSTANTIATE_TEST_SUITE_P(Install, Engine, testing::ValuesIn(install_cases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Backups, Engine, testing::ValuesIn(backup_cases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Overwrite, Engine, testing::ValuesIn(overwrite_cases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Move, Engine, testing::ValuesIn(move_cases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Trees, Engine, testing::ValuesIn(tree_cases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Specials, Engine,
                         testing::ValuesIn(link_and_special_cases), case_name);

// ---------------------------------------------------------------------------

TEST(AbandonMove, OutsideMoveModeIsAProgrammingError) {
  // The assertion ends its process with SIGABRT, so the call is made in a child. The options are
  // test_options() without move mode switched on.
  const harness::run_result r = harness::run_in_child([] {
    copy_options options = test_options();
    struct stat status {};
    abandon_move(&options, "b", status);
    return 0;
  });
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGABRT);
  // Matched separately from the rest of the report, so the line number between the two parts does
  // not matter.
  EXPECT_NE(r.err.find("copy:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("abandon_move: Assertion `x->move_mode' failed."),
            std::string::npos)
      << r.err;
}

// The flag pointer is null in both copies, so an unguarded write would crash the child and fail
// the final check.
TEST(Copy, AbsentRenameFlagIsNeverWritten) {
  // Moving by rename, and skipping as not newer: the two cases that write
  // the flag when one is given.
  harness::temp_dir dir;
  const harness::run_result r = harness::run_in_child([&] {
    if (chdir(dir.path().c_str()) != 0) return 90;
    create_copy_registry();
    if (!harness::write_file("a", "x") || !harness::write_file("b", "y"))
      return 91;
    // Sets both the access and the modification time. With a at second 1000 and b just written, a
    // is not newer and the first copy has to skip it.
    const timespec old_times[2] = {{1000, 0}, {1000, 0}};
    if (utimensat(AT_FDCWD, "a", old_times, 0) != 0) return 92;
    copy_options options = test_options();
    options.only_if_newer = true;
    bool into = true;
    // into starts as true, so this also checks that the engine clears it. Statuses 1 to 3 name the
    // failed check, 90 and above a failed setup.
    if (!copy("a", "b", false, &options, &into, nullptr) || into) return 1;
    moving(options);
    // The record is used a second time, so the first half's setting is taken back and the rename
    // is tested by itself.
    options.only_if_newer = false;
    if (!copy("b", "c", false, &options, &into, nullptr) || into) return 2;
    // Finding "y" in c shows that the skipped copy left b untouched and that the move then brought
    // it here.
    return harness::read_file("c") == "y" ? 0 : 3;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << harness::describe(r);
}

}  // namespace
