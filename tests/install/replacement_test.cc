// SPDX-License-Identifier: MIT
// Replacing an existing destination. Whatever fails or interrupts install,
// the name keeps the whole old file and every backup stays as it was, with
// no entry added beside them; a reader who opens the name at any moment
// finds one whole version with its final mode; concurrent installs onto
// one name lose no version that was reported installed; and an owner of
// the destination's directory who moves entries about while the super-user
// installs gets none of install's owner or mode bits on a file of his own.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install_runs.h"

namespace {

using namespace std::chrono_literals;
using namespace install_test;

std::string pattern(const std::string& word, size_t size) {
  std::string text;
  while (text.size() < size) text += word;
  text.resize(size);
  return text;
}

std::string octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A pipe that children started with harness::start_in_child watch: the test
// closes its writing end when they are to stop. Each child closes its own copy
// of that end first, or it would never see the test's close.
struct stop_pipe {
  int fds[2] = {-1, -1};
  stop_pipe() {
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << strerror(errno);
  }
  ~stop_pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  stop_pipe(const stop_pipe&) = delete;
  stop_pipe& operator=(const stop_pipe&) = delete;
  void close_writing_end() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  bool stopped() const {
    pollfd p = {fds[0], POLLIN, 0};
    return poll(&p, 1, 0) != 0;
  }
};

// --- Failures leave everything as it was -------------------------------

// strip stand-ins, each in a directory of its own that a case puts on
// PATH. Besides the usual ones, those that succeed leave the file with
// mode 000, give it away, or put a second link of another file at its name.
const std::string chown_to_user =
    std::to_string(harness::unprivileged_uid) + ":" +
    std::to_string(harness::unprivileged_gid);

const std::vector<std::string> fixture = with_stand_ins(
    {
        "a = new content mode 0644",
        "g = precious mode 0644",
        "g~ = older mode 0644",
        "h = kept mode 0644",
        "h.~1~ = first mode 0644",
        "h.~2~ = second mode 0644",
        "victim = V mode 0644",
        "s -> victim",
        "none/ mode 0755",
    },
    {
        {"works", strip_body::writes_stripped},
        {"fails", strip_body::fails},
        {"killed", strip_body::killed},
        {"zeroes", "chmod 000 -- \"$1\"\n"},
        {"gives", "chown " + chown_to_user + " -- \"$1\"\n"},
        {"links", "ln -f -- \"${0%/*}/../victim\" \"$1\"\n"},
    });

const std::string works_path = path_first("%D/works");
const std::string fails_path = path_first("%D/fails");
const std::string killed_path = path_first("%D/killed");
const std::string none_path = "PATH=%D/none";
const std::string zeroes_path = path_first("%D/zeroes");
const std::string gives_path = path_first("%D/gives");
const std::string links_path = path_first("%D/links");

// The old file has a second name, which must keep the old content.
void link_old_file(const std::string& dir) {
  ASSERT_EQ(link((dir + "/g").c_str(), (dir + "/g.link").c_str()), 0)
      << strerror(errno);
}

// Besides, a source that takes more than one write. Each case below fails:
// status 1, its messages, nothing on standard output, and the tree exactly
// as it was before the run.
void prepare(const std::string& dir) {
  link_old_file(dir);
  ASSERT_TRUE(harness::write_file(dir + "/big", pattern("a large source\n", 1 << 20)));
}

const std::string read_error =
    "install: reading `/proc/self/mem': Input/output error\n";
const std::string strip_failed = "install: strip failed\n";

std::string refused_owner(const std::string& name) {
  return "install: cannot change ownership of `" + name +
         "': Operation not permitted\n";
}
std::string refused_mode(const std::string& name) {
  return "install: cannot change permissions of `" + name +
         "': Operation not permitted\n";
}
std::string refused_times(const std::string& name) {
  return "install: cannot set time stamps for `" + name +
         "': Operation not permitted\n";
}

TEST(FailedReplacement, CopyFailureKeepsOldAndBackups) {
  expect_cases(fixture, unchanged({
      fails({"-v", "/proc/self/mem", "g"}, read_error),
      fails({"-v", "-b", "/proc/self/mem", "g"}, read_error),
      fails({"-v", "--backup=numbered", "/proc/self/mem", "h"}, read_error),
      // -b goes on with numbers where there are some.
      fails({"-v", "-b", "/proc/self/mem", "h"}, read_error),
      fails({"-v", "-s", "-b", "/proc/self/mem", "g"}, read_error, {},
            {works_path}),
      fails({"-v", "-m", "4755", "/proc/self/mem", "s"}, read_error),
  }), prepare);
}

std::function<bool()> file_size_limit(rlim_t bytes) {
  return [bytes] {
    const struct rlimit limit = {bytes, bytes};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
}

// Past the limit the kernel sends SIGXFSZ, which must not end install.
TEST(FailedReplacement, SizeLimitIsAFailureNotADeath) {
  const std::string too_large = "install: writing `g': File too large\n";
  std::vector<install_case> cases = {
      fails({"-v", "big", "g"}, too_large),
      fails({"-v", "-b", "big", "g"}, too_large),
      fails({"-v", "--backup=numbered", "big", "h"},
            "install: writing `h': File too large\n"),
      fails({"-v", "-s", "big", "g"}, too_large, {}, {works_path}),
  };
  for (install_case& c : cases) {
    c.setup = file_size_limit(65536);
    c.note = "ulimit -f 64";
  }
  expect_cases(fixture, unchanged(cases), prepare);
}

TEST(FailedReplacement, FailedOrKilledStripRestoresOld) {
  const std::string cannot_run =
      "install: cannot run strip: No such file or directory\n";
  expect_cases(fixture, unchanged({
      fails({"-v", "-s", "a", "g"}, strip_failed, {}, {fails_path}),
      fails({"-v", "-s", "-b", "a", "g"}, strip_failed, {}, {fails_path}),
      fails({"-v", "-s", "--backup=numbered", "-m", "4755", "a", "h"},
            strip_failed, {}, {fails_path}),
      fails({"-v", "-s", "a", "g"}, strip_failed, {}, {killed_path}),
      fails({"-v", "-s", "-b", "-p", "a", "g"}, strip_failed, {}, {killed_path}),
      fails({"-v", "-s", "a", "g"}, cannot_run + strip_failed, {}, {none_path}),
      fails({"-v", "-s", "a", "s"}, strip_failed, {}, {fails_path}),
  }), prepare);
}

TEST(FailedReplacement, RefusedOwnerPutsTheOldFileBack) {
  expect_cases(fixture, unchanged({
      only_as(USER, fails({"-v", "-o", "0", "a", "g"}, refused_owner("g"))),
      only_as(USER, fails({"-v", "-b", "-g", "0", "a", "g"}, refused_owner("g"))),
      only_as(USER, fails({"-v", "--backup=numbered", "-o", "0", "-m", "4755",
                           "a", "g"},
                          refused_owner("g"))),
      only_as(USER, fails({"-v", "-p", "-o", "0", "a", "g"}, refused_owner("g"))),
      // After a strip that worked.
      only_as(USER, fails({"-v", "-s", "-o", "0", "a", "g"}, refused_owner("g"),
                          {}, {works_path})),
      only_as(USER, fails({"-v", "-s", "-b", "-g", "0", "a", "g"},
                          refused_owner("g"), {}, {works_path})),
  }), prepare);
}

// What strip leaves at the name gets install's attributes only when it is
// install's own single-linked file: not a file given to another user, not
// a second link of some other file (whose mode would change with it).
TEST(FailedReplacement, AnotherFileFromStripIsRefused) {
  const std::string me = std::to_string(install_test::uid_of(USER));
  expect_cases(fixture, unchanged({
      only_as(ROOT, fails({"-v", "-s", "-m", "4755", "a", "g"},
                          refused_mode("g"), {}, {gives_path})),
      only_as(ROOT, fails({"-v", "-s", "-b", "-o", "0", "-m", "4755", "a", "g"},
                          refused_owner("g"), {}, {gives_path})),
      only_as(ROOT, fails({"-s", "-p", "-o", "0", "a", "g"}, refused_times("g"),
                          {}, {gives_path})),
      fails({"-v", "-s", "-m", "4755", "a", "g"}, refused_mode("g"), {},
            {links_path}),
      fails({"-v", "-s", "-b", "a", "g"}, refused_mode("g"), {}, {links_path}),
      fails({"-s", "--backup=numbered", "-p", "a", "h"}, refused_times("h"), {},
            {links_path}),
      only_as(ROOT, fails({"-s", "-o", "0", "-m", "4755", "a", "g"},
                          refused_owner("g"), {}, {links_path})),
      only_as(USER, fails({"-s", "-o", me, "-m", "4755", "a", "g"},
                          refused_owner("g"), {}, {links_path})),
  }), prepare);
}

// A full file system: 256 KiB, of which the old file takes 100 KB, and a
// 400 KB source. Run in a child of the test with a mount namespace of its
// own; the child hands back what it saw and what it expected.
TEST(FailedReplacement, FullDiskKeepsOldFileAndBackups) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  const std::string separator = "=== expected\n";
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-b"}, {"--backup=numbered"}, {"-s"}};
  for (runner who : install_test::runners()) {
    for (const std::vector<std::string>& options : option_sets) {
      harness::temp_dir dir;
      std::string title = install_test::name_of(who);
      for (const std::string& o : options) title += " " + o;
      SCOPED_TRACE(title);
      ASSERT_TRUE(harness::write_file(dir / "src", pattern("the new source\n", 400000)));
      ASSERT_EQ(mkdir((dir / "mnt").c_str(), 0755), 0);
      ASSERT_TRUE(write_stand_in(dir / "bin", strip_body::keeps));
      // So that copies of the program the ordinary user needs are made here,
      // not in the child, which ends without removing them.
      harness::run(install_test::install_spec(dir.path(), {"--version"}, who));
      const std::string mnt = dir / "mnt";
      const harness::run_result result = harness::run_in_child([&] {
        if (!harness::enter_private_mount_namespace() ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k,mode=0755") !=
                0 ||
            !harness::write_file(mnt + "/d",
                                 pattern("the old file\n", 100000)) ||
            !harness::write_file(mnt + "/d~", "older") ||
            !install_test::give_tree(mnt, who)) {
          perror("preparing the small file system");
          return 1;
        }
        const std::string before = exact_listing(mnt, who);
        std::vector<std::string> args = {"-v"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {dir / "src", "d"});
        harness::run_spec spec = install_test::install_spec(mnt, args, who);
        spec.env = {path_first(dir / "bin"), "LC_ALL=C"};
        const harness::run_result r = harness::run(spec);
        fputs((install_test::report(r, exact_listing(mnt, who)) + separator +
               install_test::report(
                   1, "", "install: writing `d': No space left on device\n",
                   before))
                  .c_str(),
              stderr);
        return 0;
      });
      ASSERT_TRUE(result.exited && result.status == 0) << harness::describe(result);
      const size_t at = result.err.find(separator);
      ASSERT_NE(at, std::string::npos) << result.err;
      EXPECT_EQ(result.err.substr(0, at), result.err.substr(at + separator.size()));
    }
  }
}

// --- What stays as it was on success ------------------------------------

TEST(Replacement, SucceedsWhateverModeStripLeaves) {
  const std::string me = std::to_string(install_test::uid_of(USER));
  const std::string my_group = std::to_string(install_test::gid_of(USER));
  const std::string installed = "g = new content mode 0755";
  // The new file is a new inode: the old one's other name keeps the old
  // inode, alone or shared with the backup.
  const std::string alone = "g.link = precious mode 0644";
  const std::string shared = "g.link = precious mode 0644 links#1";
  const std::string backup = "g~ = precious mode 0644 links#1";
  const std::string kept = "g = precious mode 0644 links#1";
  std::vector<install_case> cases = {
      {.args = {"-v", "a", "g"},
       .out = "removed `g'\n`a' -> `g'\n",
       .changes = {installed, alone}},
      {.args = {"-v", "-b", "a", "g"},
       .out = "`a' -> `g' (backup: `g~')\n",
       .changes = {installed, backup, shared}},
      {.args = {"-v", "--backup=numbered", "a", "h"},
       .out = "`a' -> `h' (backup: `h.~3~')\n",
       .changes = {"h = new content mode 0755", "h.~3~ = kept mode 0644", kept,
                   shared}},
      // A symbolic link at the name is replaced, never followed.
      {.args = {"-v", "-m", "4755", "a", "s"},
       .out = "removed `s'\n`a' -> `s'\n",
       .changes = {"s = new content mode 4755", kept, shared}},
      {.args = {"-v", "-s", "a", "g"},
       .out = "removed `g'\n`a' -> `g'\n",
       .changes = {"g = stripped mode 0755", alone},
       .env = {works_path}},
      {.args = {"-v", "-s", "-b", "a", "g"},
       .out = "`a' -> `g' (backup: `g~')\n",
       .changes = {"g = stripped mode 0755", backup, shared},
       .env = {works_path}},
      // An owner may change the mode and times of his own file whatever
      // its mode.
      ok({"-s", "a", "g"}, {installed, alone}, {zeroes_path}),
      ok({"-s", "-p", "-m", "640", "a", "g"},
         {"g = new content mode 0640", alone}, {zeroes_path}),
      only_as(USER, ok({"-s", "-o", me, "-g", my_group, "-m", "4755", "a", "g"},
                       {"g = new content mode 4755", alone}, {zeroes_path})),
  };
  install_test::expect_cases(fixture, cases, link_old_file);
}

// --- Signals during the copy ---------------------------------------------

// Whether dir's file system makes unnamed files: where it does, a killed
// install leaves no name of its staged file behind.
bool makes_unnamed_files(const std::string& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Waits until install has taken everything fed into the fifo; false when it
// does not within a generous bound.
bool drained(int feed) {
  for (int i = 0; i < 20000; ++i) {
    int pending = 0;
    if (ioctl(feed, FIONREAD, &pending) != 0) return false;
    if (pending == 0) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The lines of after that before lacks, and the other way round.
std::string differences(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& text) {
    std::multiset<std::string> set;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
      set.insert(text.substr(start, end - start));
    return set;
  };
  const std::multiset<std::string> b = lines(before), a = lines(after);
  std::string text;
  for (const std::string& l : a)
    if (!b.count(l)) text += "+ " + l + "\n";
  for (const std::string& l : b)
    if (!a.count(l)) text += "- " + l + "\n";
  return text;
}

// A killed install may leave its one staged file: without unnamed files
// under a hidden name, with -s in its private staging directory, open to
// its owner alone. What else differs.
std::string beyond_one_staged_file(const std::string& before,
                                   const std::string& after) {
  const std::string diff = differences(before, after);
  std::string problems;
  int added = 0;
  std::string private_dir;
  size_t start = 0;
  for (size_t end; (end = diff.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = diff.substr(start, end - start);
    // Only an added entry may be staged: "PATH = CONTENT mode 0NNN ..." of
    // a file, "PATH/ mode 0NNN ..." of a directory, the mode left out
    // where it is the usual one.
    const std::string entry = line.starts_with("+ ") ? line.substr(2) : "";
    const std::string path = entry.substr(0, entry.find(' '));
    const size_t mode_at = entry.rfind(" mode ");
    const unsigned long mode =
        mode_at == std::string::npos
            ? 0644
            : strtoul(entry.c_str() + mode_at + 6, nullptr, 8);
    if (path.starts_with(".install-staging.") && path.ends_with("/") &&
        mode == 0700 && private_dir.empty()) {
      private_dir = path;
      continue;
    }
    const bool file = entry.substr(path.size()).starts_with(" = ");
    const bool staged = file && (mode & 07077) == 0 &&
                        (path.starts_with(".") ||
                         (!private_dir.empty() && path.starts_with(private_dir)));
    if (!staged || ++added > 1) problems += line + "\n";
  }
  return problems;
}

TEST(InterruptedReplacement, SignalInCopyKeepsAllAsIs) {
  const std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP, SIGKILL};
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-b"}, {"--backup=numbered"}, {"-s"}};
  const std::string piece = pattern("fed slowly\n", 4096);
  for (runner who : install_test::runners()) {
    for (int sig : signals) {
      for (const std::vector<std::string>& options : option_sets) {
        std::string title = std::string(install_test::name_of(who)) + ", " +
                            sigabbrev_np(sig);
        for (const std::string& o : options) title += " " + o;
        SCOPED_TRACE(title);
        harness::temp_dir dir;
        install_test::make_fixture(
            dir.path(),
            with_stand_ins({"g = precious mode 0644", "g~ = older mode 0644",
                            "fifo | mode 0644"},
                           {{"works", strip_body::keeps}}),
            who);
        const std::string before = exact_listing(dir.path(), who);
        // Held open for writing: install's open does not wait, and its
        // reads wait for the next piece instead of ending.
        const int feed = open((dir / "fifo").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(feed, 0) << strerror(errno);
        std::vector<std::string> args = {"-v"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"fifo", "g"});
        harness::run_spec spec = install_test::install_spec(dir.path(), args, who);
        spec.env = {path_first(dir / "works"), "LC_ALL=C"};
        harness::running child = harness::spawn(spec);
        // A piece is taken only after the one before it was written out.
        bool fed = true;
        for (int i = 0; i < 4 && fed; ++i)
          fed = write(feed, piece.data(), piece.size()) ==
                    static_cast<ssize_t>(piece.size()) &&
                drained(feed);
        EXPECT_TRUE(fed) << "install did not read what it was fed";
        kill(child.pid, sig);
        const harness::run_result r = harness::wait(child);
        close(feed);
        EXPECT_TRUE(!r.exited && r.signal == sig) << harness::describe(r);
        const std::string after = exact_listing(dir.path(), who);
        const bool strip = !options.empty() && options[0] == "-s";
        if (sig != SIGKILL || (!strip && makes_unnamed_files(dir.path())))
          EXPECT_EQ(after, before);
        else
          EXPECT_EQ(beyond_one_staged_file(before, after), "");
        // What a killed install left goes with the next one there.
        if (sig == SIGKILL) {
          harness::run_spec again = install_test::install_spec(
              dir.path(), {"-s", "g~", "works/again"}, who);
          again.env = spec.env;
          EXPECT_RUN(harness::run(again), 0, "", "");
          ASSERT_EQ(unlink((dir / "works/again").c_str()), 0);
          EXPECT_EQ(beyond_one_staged_file(before, exact_listing(dir.path(), who)),
                    strip ? "" : beyond_one_staged_file(before, after));
        }
      }
    }
  }
}

// --- Readers while install replaces the name -------------------------------

constexpr size_t version_size = 4 << 20;
constexpr int replacements = 30;
const std::string fills = "OABC";  // the old file's byte, then the versions'

struct reading {
  std::string path;
  bool read_content;     // else only opened and looked at
  char final_fill;       // what the name must hold at the end
};

// A child of the test: opens the name again and again until told to stop
// (and at most a bounded number of times), and counts what it should
// never see. One last look after the stop must find the final version.
int read_while_replaced(const reading& how, stop_pipe& stop) {
  stop.close_writing_end();
  long opens = 0, missing = 0, unopenable = 0, partial = 0, mixed = 0,
       wrong_mode = 0;
  std::string first_problem;
  std::vector<char> buffer(1 << 20);
  auto note = [&](long* counter, const std::string& what) {
    if (++*counter == 1 && first_problem.empty())
      first_problem = what + " after " + std::to_string(opens) + " opens";
  };
  auto look = [&](char* seen) {
    ++opens;
    *seen = 0;
    const int fd = open(how.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT)
        note(&missing, "missing");
      else
        note(&unopenable, std::string("cannot open: ") + strerror(errno));
      return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(version_size)) {
      note(&partial, "size " + std::to_string(st.st_size));
    } else {
      const mode_t mode = st.st_mode & 07777;
      if (mode != 0755)
        note(&wrong_mode, "mode " + octal(mode));
    }
    if (how.read_content) {
      size_t total = 0;
      char fill = 0;
      bool one_fill = true;
      for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
        if (total == 0) fill = buffer[0];
        one_fill = one_fill &&
                   std::all_of(buffer.begin(), buffer.begin() + n,
                               [fill](char c) { return c == fill; });
        total += static_cast<size_t>(n);
      }
      if (total != version_size)
        note(&partial, "read " + std::to_string(total) + " bytes");
      else if (!one_fill || fills.find(fill) == std::string::npos)
        note(&mixed, "not one whole version");
      else
        *seen = fill;
    } else {
      char fill = 0;
      if (pread(fd, &fill, 1, 0) == 1 && st.st_size == static_cast<off_t>(version_size))
        *seen = fill;
    }
    close(fd);
  };
  const auto start = std::chrono::steady_clock::now();
  char seen = 0;
  while (opens < 3000000 && std::chrono::steady_clock::now() - start < 150s &&
         !stop.stopped())
    look(&seen);
  look(&seen);
  std::string problems;
  if (missing + unopenable + partial + mixed + wrong_mode > 0)
    problems += "in " + std::to_string(opens) + " opens: missing " +
                std::to_string(missing) + ", unopenable " +
                std::to_string(unopenable) + ", partial " +
                std::to_string(partial) + ", mixed " + std::to_string(mixed) +
                ", wrong mode " + std::to_string(wrong_mode) + "; first: " +
                first_problem + "\n";
  if (seen != how.final_fill)
    problems += std::string("at the end the name holds ") +
                (seen ? std::string(1, seen) : std::string("no whole version")) +
                " instead of " + how.final_fill + "\n";
  fputs(problems.c_str(), stderr);
  return problems.empty() ? 0 : 1;
}

class Readers : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Readers, SeeOneWholeFinalVersion) {
  const std::vector<std::string>& options = GetParam();
  for (runner who : install_test::runners()) {
    SCOPED_TRACE(install_test::name_of(who));
    harness::temp_dir dir;
    ASSERT_TRUE(harness::write_file(dir / "dest", std::string(version_size, fills[0])));
    ASSERT_EQ(chmod((dir / "dest").c_str(), 0755), 0);
    for (size_t v = 1; v < fills.size(); ++v)
      ASSERT_TRUE(harness::write_file(dir / ("v" + std::string(1, fills[v])),
                                      std::string(version_size, fills[v])));
    ASSERT_TRUE(write_stand_in(dir / "bin", strip_body::rewrites));
    ASSERT_TRUE(install_test::give_tree(dir.path(), who));
    const char final_fill = fills[1 + (replacements - 1) % (fills.size() - 1)];
    stop_pipe stop;
    // One reader only opens and looks, to open as often as it can; the
    // other reads every byte.
    std::vector<harness::running> readers;
    for (bool content : {false, true}) {
      const reading how = {dir / "dest", content, final_fill};
      readers.push_back(harness::start_in_child(
          [how, &stop] { return read_while_replaced(how, stop); }, 240s));
    }
    std::string failed_installs;
    for (int i = 0; i < replacements; ++i) {
      std::vector<std::string> args = options;
      args.push_back("v" + std::string(1, fills[1 + i % (fills.size() - 1)]));
      args.push_back("dest");
      harness::run_spec spec = install_test::install_spec(dir.path(), args, who);
      spec.env = {path_first(dir / "bin"), "LC_ALL=C"};
      const harness::run_result r = harness::run(spec);
      if (!r.exited || r.status != 0)
        failed_installs += harness::describe(r) + "\n";
    }
    stop.close_writing_end();
    EXPECT_EQ(failed_installs, "");
    for (harness::running& reader : readers) {
      const harness::run_result r = harness::wait(reader);
      EXPECT_TRUE(r.exited && r.status == 0) << harness::describe(r);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    /* no prefix */, Readers,
    testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-b"},
                    std::vector<std::string>{"--backup=numbered"},
                    std::vector<std::string>{"-s"},
                    std::vector<std::string>{"-s", "-b"}),
    [](const testing::TestParamInfo<std::vector<std::string>>& p) {
      std::string name;
      for (const std::string& o : p.param)
        name += o == "-s" ? "Strip" : o == "-b" ? "Backup" : "Numbered";
      return name.empty() ? std::string("Plain") : name;
    });

// --- Concurrent installs onto one name -------------------------------------

constexpr int concurrent = 50;

std::string version_content(int v) {
  return pattern("version " + std::to_string(v) + "\n", 65536);
}

struct concurrent_method {
  std::vector<std::string> options;
  int rounds;
  bool numbered;
  std::string simple_backup;  // the one backup name, or none
};

// Which entry of the directory holds which version: -1 the original, -2
// none of them.
int version_in(const std::string& content) {
  if (content == "the original\n") return -1;
  for (int v = 0; v < concurrent; ++v)
    if (content == version_content(v)) return v;
  return -2;
}

bool is_numbered_backup(const std::string& name, const std::string& of) {
  if (!name.starts_with(of + ".~") || !name.ends_with("~")) return false;
  const std::string digits = name.substr(of.size() + 2, name.size() - of.size() - 3);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

TEST(ConcurrentReplacement, NoInstalledVersionIsLost) {
  const std::vector<concurrent_method> methods = {
      {{"--backup=numbered"}, 6, true, ""},
      {{"-b"}, 2, false, "dest~"},
      {{}, 2, false, ""},
  };
  for (runner who : install_test::runners()) {
    for (const concurrent_method& m : methods) {
      for (int round = 0; round < m.rounds; ++round) {
        SCOPED_TRACE(std::string(install_test::name_of(who)) + " " +
                     (m.options.empty() ? "" : m.options[0]) + " round " +
                     std::to_string(round));
        harness::temp_dir dir;
        std::set<std::string> sources;
        for (int v = 0; v < concurrent; ++v) {
          const std::string name = "v" + std::to_string(v);
          ASSERT_TRUE(harness::write_file(dir / name, version_content(v)));
          sources.insert(name);
        }
        ASSERT_TRUE(harness::write_file(dir / "dest", "the original\n"));
        ASSERT_TRUE(install_test::give_tree(dir.path(), who));
        std::vector<harness::running> installs;
        for (int v = 0; v < concurrent; ++v) {
          std::vector<std::string> args = m.options;
          args.insert(args.end(), {"v" + std::to_string(v), "dest"});
          harness::run_spec spec = install_test::install_spec(dir.path(), args, who);
          spec.timeout = 60s;
          installs.push_back(harness::spawn(spec));
        }
        std::set<int> installed;
        std::string failures;
        for (int v = 0; v < concurrent; ++v) {
          const harness::run_result r = harness::wait(installs[v]);
          if (r.exited && r.status == 0)
            installed.insert(v);
          else if (!r.exited || r.status != 1)
            ADD_FAILURE() << "v" << v << ": " << harness::describe(r);
          else
            failures += "v" + std::to_string(v) + ": " + r.err;
        }
        // What the directory holds: each entry a whole version, and
        // nothing but the sources, the name and its backups.
        std::map<std::string, int> found;
        std::string problems;
        DIR* d = opendir(dir.path().c_str());
        ASSERT_NE(d, nullptr);
        while (dirent* e = readdir(d)) {
          const std::string name = e->d_name;
          if (name == "." || name == ".." || sources.count(name)) continue;
          const bool expected = name == "dest" ||
                                (m.numbered && is_numbered_backup(name, "dest")) ||
                                (!m.simple_backup.empty() && name == m.simple_backup);
          const std::optional<std::string> content =
              harness::read_file_if_openable(dir / name);
          if (!expected)
            problems += "stray entry " + name + "\n";
          else if (!content || version_in(*content) == -2)
            problems += name + " holds no whole version\n";
          else
            found[name] = version_in(*content);
        }
        closedir(d);
        if (!found.count("dest")) {
          problems += "dest holds no whole version\n";
        } else if (found["dest"] >= 0 && !installed.count(found["dest"])) {
          problems += "dest holds v" + std::to_string(found["dest"]) +
                      ", whose install failed\n";
        }
        if (m.numbered) {
          std::set<int> kept;
          for (const auto& [name, v] : found) kept.insert(v);
          for (int v : installed)
            if (!kept.count(v))
              problems += "v" + std::to_string(v) + " was installed and is lost\n";
          if (!kept.count(-1)) problems += "the original is lost\n";
        }
        EXPECT_EQ(problems, "") << installed.size() << " installs succeeded; "
                                << "the others said:\n" << failures;
      }
    }
  }
}

// --- An owner of the directory moving entries about -------------------------

const std::string user_content = "the user's own program\n";

// The ordinary user, owner of the directory: again and again puts a new
// file of his own (mode 0755) at dst by a rename, and a second link of
// his file "mine" there. He keeps every file of his open, and at the end
// each must still be his, with mode 0755.
int move_entries_about(const std::string& directory, stop_pipe& stop) {
  stop.close_writing_end();
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (setgroups(0, nullptr) != 0 || setgid(harness::unprivileged_gid) != 0 ||
      setuid(harness::unprivileged_uid) != 0 || chdir(directory.c_str()) != 0) {
    perror("becoming the ordinary user");
    return 2;
  }
  std::string problems;
  long changed = 0;
  auto check = [&](int fd, const std::string& what) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == harness::unprivileged_uid &&
        st.st_gid == harness::unprivileged_gid && (st.st_mode & 07777) == 0755)
      return;
    if (++changed <= 3)
      problems += what + " now has owner " + std::to_string(st.st_uid) + ":" +
                  std::to_string(st.st_gid) + " and mode " + octal(st.st_mode) +
                  "\n";
  };
  auto make_file = [&](const char* name) {
    const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) return -1;
    if (write(fd, user_content.data(), user_content.size()) !=
            static_cast<ssize_t>(user_content.size()) ||
        fchmod(fd, 0755) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  };
  const int mine = make_file("mine");
  if (mine < 0) {
    perror("making mine");
    return 2;
  }
  // Room for the descriptors that the harness and this code need besides.
  const size_t held_at_most =
      std::min<size_t>(16384, files.rlim_cur > 256 ? files.rlim_cur - 128 : 128);
  std::deque<int> held;
  long renamed = 0, linked = 0;
  const auto start = std::chrono::steady_clock::now();
  // At least one round of 64 moves, however late this child gets to run.
  for (long i = 0; i < 4000000; ++i) {
    if (i % 64 == 63 &&
        (stop.stopped() || std::chrono::steady_clock::now() - start > 150s))
      break;
    if (i % 2 == 0) {
      const int fd = make_file("evil");
      if (fd < 0) {
        unlink("evil");
        continue;
      }
      if (rename("evil", "dst") == 0) ++renamed;
      held.push_back(fd);
      if (held.size() > held_at_most) {
        check(held.front(), "a renamed file");
        close(held.front());
        held.pop_front();
      }
    } else if (link("mine", "lnk") == 0) {
      if (rename("lnk", "dst") == 0)
        ++linked;
      else
        unlink("lnk");
    }
  }
  for (int fd : held) check(fd, "a renamed file");
  check(mine, "mine");
  if (changed > 3)
    problems += "and " + std::to_string(changed - 3) + " files more\n";
  if (renamed == 0 || linked == 0) problems += "the user moved nothing\n";
  fputs(problems.c_str(), stderr);
  return problems.empty() ? 0 : 1;
}

class DirectoryOwner : public testing::TestWithParam<bool> {};

TEST_P(DirectoryOwner, GetsNoRootFileOfHisContent) {
  SKIP_UNLESS_ROOT();
  const bool strip = GetParam();
  harness::temp_dir dir;
  ASSERT_TRUE(harness::write_file(dir / "src", pattern("root's program\n", 8192)));
  ASSERT_TRUE(write_stand_in(dir / "bin", strip_body::keeps));
  ASSERT_EQ(mkdir((dir / "D").c_str(), 0755), 0);
  ASSERT_EQ(chown((dir / "D").c_str(), harness::unprivileged_uid,
                  harness::unprivileged_gid),
            0);
  std::vector<std::string> args = {"-o", "root", "-g", "root", "-m", "4755"};
  if (strip) args.push_back("-s");
  args.insert(args.end(), {"src", "D/dst"});
  harness::run_spec spec = install_test::install_spec(dir.path(), args, ROOT);
  spec.env = {path_first(dir / "bin"), "LC_ALL=C"};

  stop_pipe stop;
  const std::string directory = dir / "D";
  harness::running user = harness::start_in_child(
      [&directory, &stop] { return move_entries_about(directory, stop); },
      240s);
  int runs = 0, succeeded = 0;
  bool caught = false;
  const auto start = std::chrono::steady_clock::now();
  while (runs < 300 && std::chrono::steady_clock::now() - start < 10s) {
    const harness::run_result r = harness::run(spec);
    ++runs;
    if (!r.exited || (r.status != 0 && r.status != 1)) {
      ADD_FAILURE() << harness::describe(r);
      break;
    }
    if (r.status == 0) ++succeeded;
    if (escalated(dir / "D/dst", user_content)) {
      caught = true;
      break;
    }
  }
  stop.close_writing_end();
  const harness::run_result u = harness::wait(user);
  EXPECT_FALSE(caught) << "after " << runs << " runs D/dst is set-id, or "
                       << "root's and executable, with the user's content";
  EXPECT_TRUE(u.exited && u.status == 0) << harness::describe(u);
  std::set<std::string> names;
  DIR* d = opendir(directory.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  for (const std::string& name : names)
    EXPECT_FALSE(escalated(directory + "/" + name, user_content)) << name;
  std::cout << "[ NOTE     ] " << runs << " runs, " << succeeded
            << " of them succeeded\n";
}

INSTANTIATE_TEST_SUITE_P(/* no prefix */, DirectoryOwner, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "Strip" : "Plain");
                         });

}  // namespace
