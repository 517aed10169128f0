// SPDX-License-Identifier: MIT
#include "install/savewd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

// Inside run_in_child: report the broken expectation on standard error and
// end the body with a failure status.
#define CHECK(condition)                                               \
  do {                                                                 \
    if (!(condition)) {                                                \
      fprintf(stderr, "line %d: %s (errno %d)\n", __LINE__, #condition, \
              errno);                                                  \
      return 1;                                                        \
    }                                                                  \
  } while (0)

const char* const state_names[] = {"UNSAVED", "HELD",   "MOVED",
                                   "FORKED",  "BROKEN", "DONE"};

struct dir_id {
  dev_t dev = 0;
  ino_t ino = 0;
};

// Taken by the test process, where every path is reachable.
dir_id id_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

bool cwd_is(const dir_id& dir) {
  struct stat st;
  return stat(".", &st) == 0 && st.st_dev == dir.dev && st.st_ino == dir.ino;
}

// Which of the labelled directories the process is in, "?" for none.
std::string where(const std::vector<std::pair<std::string, dir_id>>& dirs) {
  for (const auto& [label, id] : dirs)
    if (cwd_is(id)) return label;
  return "?";
}

void make_dir(const std::string& path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path << ": " << strerror(errno);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// For the root user, the directory's owner becomes the ordinary user that
// become_ordinary_user drops to; anyone else owns it already.
void hand_over(const std::string& path) {
  if (!harness::is_root()) return;
  ASSERT_EQ(
      chown(path.c_str(), harness::unprivileged_uid, harness::unprivileged_gid),
      0);
}

// Permission checks apply to root only after dropping to an ordinary user.
bool become_ordinary_user() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 &&
         setgid(harness::unprivileged_gid) == 0 &&
         setuid(harness::unprivileged_uid) == 0;
}

// The lowest descriptor that an open would get now.
int lowest_free_fd() {
  const int fd = dup(STDERR_FILENO);
  close(fd);
  return fd;
}

// Every case that changes directory runs in a child of its own, in its own
// process group so that a deadline also ends a grandchild.
harness::run_result in_child(const std::function<int()>& body) {
  return harness::run_in_child([&] {
    setpgid(0, 0);
    return body();
  });
}

TEST(Savewd, WalkThatNeverMovesNeedsNoRestore) {
  savewd wd;
  savewd_begin(&wd);
  EXPECT_EQ(wd.state, SAVEWD_UNSAVED);
  EXPECT_FALSE(savewd_is_delegating(&wd));
  EXPECT_EQ(savewd_error_number(&wd), 0);
  errno = 0;
  EXPECT_EQ(savewd_restore(&wd, 1), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(wd.state, SAVEWD_UNSAVED);
  savewd_finish(&wd);
  EXPECT_EQ(wd.state, SAVEWD_DONE);
  EXPECT_EQ(savewd_error_number(&wd), 0);
}

struct chdir_case {
  const char* name;
  int options;
  bool out_array;
  int result, errnum;  // errnum: errno after a result of -1
  bool opened;         // the out-array holds a descriptor of name
  int open_errno;      // the out-array's error number
  bool moved;          // the process is in name afterwards
  savewd_state state;
};

// From a directory holding dir/, link -> dir, file, unlisted/ (search
// only) and unsearchable/ (read only), as an ordinary user.
const chdir_case chdir_cases[] = {
    {"dir", 0, true, 0, 0, true, 0, true, SAVEWD_MOVED},
    {"dir", 0, false, 0, 0, false, 0, true, SAVEWD_MOVED},
    {"dir", SAVEWD_OPEN_ONLY, true, 0, 0, true, 0, false, SAVEWD_UNSAVED},
    // Without an out-array nothing is opened, so there is no descriptor to
    // work through and the change happens.
    {"dir", SAVEWD_OPEN_ONLY, false, 0, 0, false, 0, true, SAVEWD_MOVED},
    {"dir", SAVEWD_NO_SYMLINKS, false, 0, 0, false, 0, true, SAVEWD_MOVED},
    {"link", 0, true, 0, 0, true, 0, true, SAVEWD_MOVED},
    // A refused link to a directory reads as no directory at all.
    {"link", SAVEWD_NO_SYMLINKS, true, -1, ENOTDIR, false, ENOTDIR, false,
     SAVEWD_UNSAVED},
    {"link", SAVEWD_NO_SYMLINKS, false, -1, ENOTDIR, false, 0, false,
     SAVEWD_UNSAVED},
    {"link", SAVEWD_NO_SYMLINKS | SAVEWD_OPEN_ONLY, true, -1, ENOTDIR, false,
     ENOTDIR, false, SAVEWD_UNSAVED},
    {"missing", 0, true, -1, ENOENT, false, ENOENT, false, SAVEWD_UNSAVED},
    // Saved before the change that then fails.
    {"missing", 0, false, -1, ENOENT, false, 0, false, SAVEWD_HELD},
    {"file", 0, true, -1, ENOTDIR, false, ENOTDIR, false, SAVEWD_UNSAVED},
    {"file", 0, false, -1, ENOTDIR, false, 0, false, SAVEWD_HELD},
    // A directory that can be entered but not read.
    {"unlisted", 0, true, 0, 0, false, EACCES, true, SAVEWD_MOVED},
    {"unlisted", SAVEWD_OPEN_ONLY, true, 0, 0, false, EACCES, true,
     SAVEWD_MOVED},
    {"unlisted", SAVEWD_NO_SYMLINKS, false, 0, 0, false, 0, true,
     SAVEWD_MOVED},
    {"unlisted", SAVEWD_NEED_OPEN, true, -1, EACCES, false, EACCES, false,
     SAVEWD_UNSAVED},
    {"unlisted", SAVEWD_NEED_OPEN | SAVEWD_NO_SYMLINKS, false, -1, EACCES,
     false, 0, false, SAVEWD_UNSAVED},
    // Opened, but the change fails: the descriptor is still handed out.
    {"unsearchable", 0, true, -1, EACCES, true, 0, false, SAVEWD_HELD},
    {"unsearchable", SAVEWD_NO_SYMLINKS, false, -1, EACCES, false, 0, false,
     SAVEWD_HELD},
    {"unsearchable", SAVEWD_OPEN_ONLY, true, 0, 0, true, 0, false,
     SAVEWD_UNSAVED},
};

TEST(SavewdChdir, OptionsAndOutArray) {
  harness::temp_dir tmp;
  const std::string start = tmp / "start";
  make_dir(start, 0755);
  make_dir(start + "/dir", 0755);
  make_dir(start + "/unlisted", 0311);
  make_dir(start + "/unsearchable", 0644);
  ASSERT_EQ(symlink("dir", (start + "/link").c_str()), 0);
  ASSERT_TRUE(harness::write_file(start + "/file", ""));
  const dir_id start_id = id_of(start);

  for (const chdir_case& c : chdir_cases) {
    SCOPED_TRACE(testing::Message() << c.name << " options " << c.options
                                    << (c.out_array ? " with" : " without")
                                    << " out-array");
    const dir_id named =
        c.moved || c.opened ? id_of(start + "/" + c.name) : dir_id{};
    const harness::run_result outcome = in_child([&] {
      CHECK(chdir(start.c_str()) == 0);
      CHECK(become_ordinary_user());
      const int free_before = lowest_free_fd();
      savewd wd;
      savewd_begin(&wd);
      int out[2] = {-7, -7};
      errno = 0;
      const int result =
          savewd_chdir(&wd, c.name, c.options, c.out_array ? out : nullptr);
      const int errnum = errno;
      CHECK(result == c.result);
      if (result < 0) CHECK(errnum == c.errnum);
      CHECK(wd.state == c.state);
      CHECK(cwd_is(c.moved ? named : start_id));
      if (c.out_array) {
        CHECK(out[1] == c.open_errno);
        CHECK(c.opened ? out[0] >= 0 : out[0] == -1);
        if (c.opened) {
          // The descriptor is the directory named, and the caller's.
          struct stat st;
          CHECK(fstat(out[0], &st) == 0);
          CHECK(st.st_dev == named.dev && st.st_ino == named.ino);
          CHECK(close(out[0]) == 0);
        }
      } else {
        CHECK(out[0] == -7 && out[1] == -7);
      }
      savewd_finish(&wd);
      CHECK(lowest_free_fd() == free_before);  // nothing left open
      return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0)
        << harness::describe(outcome);
  }
}

struct operands_case {
  std::vector<std::string> names;  // "/x" stands for TMP/abs/x
  std::vector<int> statuses;       // what the action returns for each name
  int status;
  const char* trace;  // per action: name, where it began, the record's state
};

// From TMP/start, each action changes into its name.
const operands_case operands_cases[] = {
    {{"a/b", "/x/y", "c/d", "/p/q"},
     {1, 0, 2, 0},
     2,
     // Back home before c/d only; c/d and /p/q come after finishing.
     "a/b at start UNSAVED\n"
     "/x/y at start/a/b MOVED\n"
     "c/d at start DONE\n"
     "/p/q at start/c/d DONE\n"},
    {{"/x/y", "/p/q"},
     {0, 1},
     1,
     "/x/y at start DONE\n"
     "/p/q at abs/x/y DONE\n"},
    {{"a/b", "c/d", "e/f"},
     {0, 0, 0},
     0,
     "a/b at start UNSAVED\n"
     "c/d at start HELD\n"
     "e/f at start DONE\n"},
    {{"/x/y", "a/b"},
     {3, 0},
     3,
     "/x/y at start UNSAVED\n"
     "a/b at start DONE\n"},
    {{"a/b", "/x/y"},
     {0, 0},
     0,
     "a/b at start DONE\n"
     "/x/y at start/a/b DONE\n"},
    {{"a/b"}, {4}, 4, "a/b at start DONE\n"},
    {{}, {}, 0, ""},
};

struct trace_context {
  std::vector<std::pair<std::string, dir_id>> dirs;
  std::string abs_prefix;
  const operands_case* c;
};

int trace_action(char* name, savewd* wd, void* context) {
  const auto* t = static_cast<const trace_context*>(context);
  std::string shown = name;
  if (shown.compare(0, t->abs_prefix.size(), t->abs_prefix) == 0)
    shown.erase(0, t->abs_prefix.size() - 1);
  fprintf(stderr, "%s at %s %s\n", shown.c_str(), where(t->dirs).c_str(),
          state_names[wd->state]);
  if (savewd_chdir(wd, name, 0, nullptr) != 0)
    fprintf(stderr, "cannot enter %s: %s\n", name, strerror(errno));
  size_t i = 0;
  while (i < t->c->names.size() && t->c->names[i] != shown) ++i;
  return t->c->statuses[i];
}

TEST(RunOperands, RestoreOnlyBeforeRelativeNames) {
  harness::temp_dir tmp;
  for (const char* dir : {"start", "start/a", "start/a/b", "start/c",
                          "start/c/d", "start/e", "start/e/f", "abs",
                          "abs/x", "abs/x/y", "abs/p", "abs/p/q"})
    make_dir(tmp / dir, 0755);
  trace_context context;
  for (const char* label :
       {"start", "start/a/b", "start/c/d", "start/e/f", "abs/x/y"})
    context.dirs.emplace_back(label, id_of(tmp / label));
  context.abs_prefix = tmp / "abs/";

  for (const operands_case& c : operands_cases) {
    SCOPED_TRACE(c.trace);
    context.c = &c;
    const harness::run_result outcome = in_child([&] {
      std::vector<std::string> names;
      for (const std::string& n : c.names)
        names.push_back(n[0] == '/' ? tmp / "abs" + n : n);
      std::vector<char*> argv;
      for (std::string& n : names) argv.push_back(n.data());
      if (chdir((tmp / "start").c_str()) != 0) return 100;
      return savewd_run_operands(static_cast<int>(argv.size()), argv.data(),
                                 trace_action, &context);
    });
    EXPECT_TRUE(outcome.exited) << harness::describe(outcome);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.trace);
  }
}

// A starting directory that can be searched but not read: saving it means
// forking. For root the body drops to an ordinary user after entering it.
class UnreadableStart : public testing::Test {
 protected:
  void SetUp() override {
    make_dir(start_, 0311);
    hand_over(start_);
    for (const char* sub : {"s1", "s2", "s3"}) {
      make_dir(start_ + "/" + sub, 0777);
      dirs_.emplace_back(sub, id_of(start_ + "/" + sub));
    }
    dirs_.emplace_back("start", id_of(start_));
  }
  // In the child: enter the start as an ordinary user; false on failure.
  bool enter() const {
    return chdir(start_.c_str()) == 0 && become_ordinary_user() &&
           open(".", O_RDONLY) < 0 && errno == EACCES;
  }

  harness::temp_dir tmp_;
  std::string start_ = tmp_ / "start";
  std::vector<std::pair<std::string, dir_id>> dirs_;
};

TEST_F(UnreadableStart, ChildWorksParentGetsStatus) {
  const harness::run_result outcome = in_child([&] {
    CHECK(enter());
    const int free_before = lowest_free_fd();
    savewd wd;
    savewd_begin(&wd);
    for (const char* sub : {"s1", "s2"}) {
      // Each change after a collected child forks a new one.
      int out[2] = {-7, -7};
      const int result = savewd_chdir(&wd, sub, 0, out);
      CHECK(wd.state == SAVEWD_FORKED);
      if (result != -2) {
        // The child: moved through the descriptor it keeps, not delegating.
        CHECK(result == 0 && wd.val.child == 0);
        CHECK(!savewd_is_delegating(&wd) && where(dirs_) == sub);
        CHECK(out[0] >= 0 && out[1] == 0 && close(out[0]) == 0);
        CHECK(close(open("made", O_WRONLY | O_CREAT, 0644)) == 0);
        savewd_restore(&wd, sub[1] - '0' + 6);  // never returns
        CHECK(!"restore returned in the child");
      }
      CHECK(wd.val.child > 0 && savewd_is_delegating(&wd));
      CHECK(where(dirs_) == "start");
      // The parent's copy of the descriptor is closed already.
      CHECK(out[0] == -1 && out[1] == 0 && lowest_free_fd() == free_before);
      CHECK(savewd_restore(&wd, 0) == sub[1] - '0' + 6);
      CHECK(wd.state == SAVEWD_FORKED && wd.val.child == -1);
      CHECK(!savewd_is_delegating(&wd));
      CHECK(where(dirs_) == "start");
      CHECK(access((std::string(sub) + "/made").c_str(), F_OK) == 0);
    }
    savewd_finish(&wd);
    CHECK(wd.state == SAVEWD_DONE && savewd_error_number(&wd) == 0);
    return 0;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0)
      << harness::describe(outcome);
}

struct forked_context {
  std::vector<std::pair<std::string, dir_id>> dirs;
  pid_t parent;
};

// Traces before the change in whoever runs the action, and after it only
// where the change happened, so that the order is fixed.
int forked_action(char* name, savewd* wd, void* context) {
  const auto* t = static_cast<const forked_context*>(context);
  const auto role = [&] { return getpid() == t->parent ? "parent" : "child"; };
  fprintf(stderr, "%s at %s %s (%s)\n", name, where(t->dirs).c_str(),
          state_names[wd->state], role());
  const int result = savewd_chdir(wd, name, 0, nullptr);
  if (result == -2) return 0;  // the child does it
  fprintf(stderr, "%s -> %d in %s (%s)\n", name, result,
          where(t->dirs).c_str(), role());
  return name[1] == '1' ? 2 : 1;
}

TEST_F(UnreadableStart, EachRelativeNameToAChild) {
  forked_context context{dirs_, 0};
  const harness::run_result outcome = in_child([&] {
    CHECK(enter());
    context.parent = getpid();
    char s1[] = "s1", s2[] = "s2", s3[] = "s3";
    char* names[] = {s1, s2, s3};
    return savewd_run_operands(3, names, forked_action, &context);
  });
  EXPECT_TRUE(outcome.exited) << harness::describe(outcome);
  EXPECT_EQ(outcome.status, 2);
  // The last name needs no coming back: the parent enters it itself.
  EXPECT_EQ(outcome.err,
            "s1 at start UNSAVED (parent)\n"
            "s1 -> 0 in s1 (child)\n"
            "s2 at start FORKED (parent)\n"
            "s2 -> 0 in s2 (child)\n"
            "s3 at start DONE (parent)\n"
            "s3 -> 0 in s3 (parent)\n");
}

struct signal_case {
  const char* what;
  bool parent_ignores;
  bool parent_dies;
};

const signal_case signal_cases[] = {
    {"the parent dies by the same signal", false, true},
    // The child never finished its work: that is no success.
    {"a parent that ignores it gets the failure status 1", true, false},
};

TEST_F(UnreadableStart, ChildsSignalIsPassedOn) {
  for (const signal_case& c : signal_cases) {
    SCOPED_TRACE(c.what);
    const harness::run_result outcome = in_child([&] {
      CHECK(enter());
      signal(SIGUSR1, c.parent_ignores ? SIG_IGN : SIG_DFL);
      savewd wd;
      savewd_begin(&wd);
      if (savewd_chdir(&wd, "s1", 0, nullptr) != -2) {
        signal(SIGUSR1, SIG_DFL);
        raise(SIGUSR1);
        _exit(3);
      }
      CHECK(savewd_restore(&wd, 0) == 1);
      CHECK(wd.val.child == -1);
      savewd_finish(&wd);
      return 0;
    });
    if (c.parent_dies) {
      EXPECT_FALSE(outcome.exited) << harness::describe(outcome);
      EXPECT_EQ(outcome.signal, SIGUSR1) << harness::describe(outcome);
    } else {
      EXPECT_TRUE(outcome.exited && outcome.status == 0)
          << harness::describe(outcome);
    }
  }
}

int acknowledge_fd = -1;
void acknowledge(int) {
  if (write(acknowledge_fd, "!", 1) != 1) _exit(9);
}

// Whether pid is asleep, as it is in its wait; bounded.
bool await_sleeping(pid_t pid) {
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  for (int tries = 0; tries < 20000; ++tries) {
    const std::string line = harness::read_file(stat_path);
    const size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() &&
        line[paren + 2] == 'S')
      return true;
    usleep(500);
  }
  return false;
}

TEST_F(UnreadableStart, InterruptedWaitIsRetried) {
  const harness::run_result outcome = in_child([&] {
    CHECK(enter());
    int ack[2];
    CHECK(pipe(ack) == 0);
    acknowledge_fd = ack[1];
    struct sigaction action = {};
    action.sa_handler = acknowledge;  // no SA_RESTART: the wait fails
    CHECK(sigaction(SIGUSR2, &action, nullptr) == 0);
    savewd wd;
    savewd_begin(&wd);
    if (savewd_chdir(&wd, "s1", 0, nullptr) != -2) {
      CHECK(await_sleeping(getppid()));
      CHECK(kill(getppid(), SIGUSR2) == 0);
      pollfd ready = {ack[0], POLLIN, 0};
      CHECK(poll(&ready, 1, 20000) == 1);
      savewd_restore(&wd, 5);
    }
    CHECK(savewd_restore(&wd, 0) == 5);
    char byte;
    CHECK(read(ack[0], &byte, 1) == 1);  // the handler did run
    return 0;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0)
      << harness::describe(outcome);
}

// tmp/start, a directory of the ordinary user's that holds sub, a directory
// open to all; the ordinary user can then make start unsearchable.
std::string make_own_start(const harness::temp_dir& tmp, const char* sub) {
  const std::string start = tmp / "start";
  make_dir(start, 0700);
  hand_over(start);
  make_dir(start + "/" + sub, 0777);
  return start;
}

// Restoring fails once the start may no longer be searched; a later
// relative name then learns why, also after the record is finished.
TEST(SavewdRestore, FailureBreaksRecordForGood) {
  harness::temp_dir tmp;
  const std::string start = make_own_start(tmp, "sub");
  const dir_id sub_id = id_of(start + "/sub");
  const harness::run_result outcome = in_child([&] {
    CHECK(chdir(start.c_str()) == 0);
    CHECK(become_ordinary_user());
    const int free_before = lowest_free_fd();
    savewd wd;
    savewd_begin(&wd);
    CHECK(savewd_chdir(&wd, "sub", 0, nullptr) == 0);
    CHECK(wd.state == SAVEWD_MOVED);
    CHECK(chmod("..", 0600) == 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
      errno = 0;
      CHECK(savewd_restore(&wd, 0) == -1 && errno == EACCES);
      CHECK(wd.state == SAVEWD_BROKEN);
      CHECK(savewd_error_number(&wd) == EACCES);
    }
    CHECK(lowest_free_fd() == free_before);  // the saved one is closed
    CHECK(cwd_is(sub_id));
    // Changes of directory still happen, unrecorded.
    CHECK(savewd_chdir(&wd, ".", 0, nullptr) == 0);
    CHECK(wd.state == SAVEWD_BROKEN);
    savewd_finish(&wd);
    CHECK(wd.state == SAVEWD_DONE && savewd_error_number(&wd) == EACCES);
    CHECK(chmod("..", 0700) == 0);
    return 0;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0)
      << harness::describe(outcome);
}

// The failed restore before "b" yields -1, which raises no status; "b"
// finds the record's error.
TEST(RunOperands, FailedRestoreReachesNextName) {
  harness::temp_dir tmp;
  const std::string start = make_own_start(tmp, "a");
  const harness::run_result outcome = in_child([&] {
    if (chdir(start.c_str()) != 0 || !become_ordinary_user()) return 100;
    char a[] = "a", b[] = "b";
    char* names[] = {a, b};
    return savewd_run_operands(
        2, names,
        [](char* name, savewd* wd, void*) {
          fprintf(stderr, "%s: error %d\n", name, savewd_error_number(wd));
          if (name[0] == 'b') return 0;
          if (savewd_chdir(wd, name, 0, nullptr) != 0 || chmod("..", 0600))
            return 50;
          return 0;
        },
        nullptr);
  });
  chmod(start.c_str(), 0700);
  EXPECT_TRUE(outcome.exited && outcome.status == 0)
      << harness::describe(outcome);
  EXPECT_EQ(outcome.err, "a: error 0\nb: error " + std::to_string(EACCES) +
                             "\n");
}

struct violation {
  const char* what;
  void (*misuse)(savewd* wd);
  const char* function;
  const char* expression;
};

constexpr savewd_state out_of_range = static_cast<savewd_state>(6);

// A pid that is not a child of the caller: nothing waits for it or signals
// it, the checks only look at the number.
void fake_child(savewd* wd) {
  wd->state = SAVEWD_FORKED;
  wd->val.child = getpid();
}

const violation violations[] = {
    {"finishing twice",
     [](savewd* wd) {
       savewd_finish(wd);
       savewd_finish(wd);
     },
     "savewd_finish", "wd->state != SAVEWD_DONE"},
    {"restoring after finishing",
     [](savewd* wd) {
       savewd_finish(wd);
       savewd_restore(wd, 0);
     },
     "savewd_restore", "wd->state != SAVEWD_DONE"},
    {"saving in a state out of range",
     [](savewd* wd) {
       wd->state = out_of_range;
       savewd_save(wd);
     },
     "savewd_save", "(unsigned int) wd->state <= SAVEWD_DONE"},
    {"changing directory in a state out of range",
     [](savewd* wd) {
       wd->state = static_cast<savewd_state>(-1);
       savewd_chdir(wd, ".", SAVEWD_OPEN_ONLY, nullptr);
     },
     "savewd_chdir", "(unsigned int) wd->state <= SAVEWD_DONE"},
    {"restoring in a state out of range",
     [](savewd* wd) {
       wd->state = out_of_range;
       savewd_restore(wd, 0);
     },
     "savewd_restore", "(unsigned int) wd->state <= SAVEWD_DONE"},
    {"finishing in a state out of range",
     [](savewd* wd) {
       wd->state = out_of_range;
       savewd_finish(wd);
     },
     "savewd_finish", "(unsigned int) wd->state <= SAVEWD_DONE"},
    {"changing directory in the parent of a child",
     [](savewd* wd) {
       fake_child(wd);
       savewd_chdir(wd, ".", 0, nullptr);
     },
     "savewd_chdir", "wd->val.child == 0"},
    {"finishing while a child runs",
     [](savewd* wd) {
       fake_child(wd);
       savewd_finish(wd);
     },
     "savewd_finish", "wd->val.child < 0"},
    {"waiting for a process that is no child",
     [](savewd* wd) {
       fake_child(wd);
       savewd_restore(wd, 0);
     },
     "savewd_restore", "errno == EINTR"},
};

TEST(Savewd, ImpossibleCasesAreAssertionFailures) {
  for (const violation& v : violations) {
    SCOPED_TRACE(v.what);
    const harness::run_result outcome = in_child([&] {
      savewd wd;
      savewd_begin(&wd);
      v.misuse(&wd);
      return 0;
    });
    EXPECT_FALSE(outcome.exited) << harness::describe(outcome);
    EXPECT_EQ(outcome.signal, SIGABRT);
    const std::string report = std::string(": ") + v.function +
                               ": Assertion `" + v.expression + "' failed.\n";
    EXPECT_NE(outcome.err.find(report), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(": savewd:"), std::string::npos) << outcome.err;
  }
}

}  // namespace
