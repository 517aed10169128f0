// SPDX-License-Identifier: MIT
#include "install/savewd.h"

#include <assert.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/descriptors.h"

// The report names this module and the checking routine with the expression
// written out, whatever the compiler calls them.
#define REQUIRE(expression, text, function) \
  ((expression) ? void(0) : __assert_fail(text, "savewd", __LINE__, function))

#define STATE_IN_RANGE(wd, function)                             \
  REQUIRE(static_cast<unsigned int>((wd)->state) <= SAVEWD_DONE, \
          "(unsigned int) wd->state <= SAVEWD_DONE", function)

namespace {

// Closes fd without disturbing the error number of what went before.
void close_keeping_errno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

// "." cannot be opened: hand the work to a child, if none does it yet.
bool fork_for_work(savewd* wd) {
  if (wd->val.child != -1) return false;
  // The child's diagnostics flush standard output: what is buffered now
  // must come out once, from here.
  fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    wd->state = SAVEWD_BROKEN;
    wd->val.saved_errno = errno;
    return false;
  }
  wd->val.child = child;
  return child > 0;
}

// Collects the child; its death by a signal is passed on to this process.
// A child killed before it could finish has not done the work, so when this
// process survives the signal (it ignores it) the work counts as failed.
int collect_child(savewd* wd) {
  int status = 0;
  while (waitpid(wd->val.child, &status, 0) < 0)
    REQUIRE(errno == EINTR, "errno == EINTR", "savewd_restore");
  wd->val.child = -1;
  if (WIFSIGNALED(status)) {
    raise(WTERMSIG(status));
    return EXIT_FAILURE;
  }
  return WEXITSTATUS(status);
}

}  // namespace

void savewd_begin(savewd* wd) { wd->state = SAVEWD_UNSAVED; }

bool savewd_save(savewd* wd) {
  STATE_IN_RANGE(wd, "savewd_save");
  if (wd->state == SAVEWD_UNSAVED) {
    const int fd = open_above_std_fds(".", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      wd->state = SAVEWD_HELD;
      wd->val.dir_fd = fd;
      return false;
    }
    if (errno != EACCES) {
      wd->state = SAVEWD_BROKEN;
      wd->val.saved_errno = errno;
      return false;
    }
    wd->state = SAVEWD_FORKED;
    wd->val.child = -1;
  }
  return wd->state == SAVEWD_FORKED && fork_for_work(wd);
}

int savewd_chdir(savewd* wd, const char* dir, int options,
                 int open_result[2]) {
  STATE_IN_RANGE(wd, "savewd_chdir");
  int fd = -1;
  int result = 0;
  if (open_result || (options & SAVEWD_NO_SYMLINKS)) {
    const int nofollow = (options & SAVEWD_NO_SYMLINKS) ? O_NOFOLLOW : 0;
    fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK |
                       O_CLOEXEC | nofollow);
    if (open_result) {
      open_result[0] = fd;
      open_result[1] = fd < 0 ? errno : 0;
    }
    // Search without read permission still allows changing into it.
    if (fd < 0 && (errno != EACCES || (options & SAVEWD_NEED_OPEN)))
      result = -1;
  }

  if (result == 0 && !(fd >= 0 && (options & SAVEWD_OPEN_ONLY))) {
    if (savewd_save(wd)) {
      result = -2;
      if (open_result) open_result[0] = -1;  // closed below
      open_result = nullptr;
    } else if ((fd >= 0 ? fchdir(fd) : chdir(dir)) != 0) {
      result = -1;
    } else if (wd->state == SAVEWD_HELD) {
      wd->state = SAVEWD_MOVED;
    } else if (wd->state == SAVEWD_FORKED) {
      REQUIRE(wd->val.child == 0, "wd->val.child == 0", "savewd_chdir");
    }
  }

  if (fd >= 0 && !open_result) close_keeping_errno(fd);
  return result;
}

int savewd_restore(savewd* wd, int status) {
  STATE_IN_RANGE(wd, "savewd_restore");
  REQUIRE(wd->state != SAVEWD_DONE, "wd->state != SAVEWD_DONE",
          "savewd_restore");
  switch (wd->state) {
    case SAVEWD_MOVED:
      if (fchdir(wd->val.dir_fd) == 0) {
        wd->state = SAVEWD_HELD;
        return 0;
      }
      close_keeping_errno(wd->val.dir_fd);
      wd->state = SAVEWD_BROKEN;
      wd->val.saved_errno = errno;
      [[fallthrough]];
    case SAVEWD_BROKEN:
      errno = wd->val.saved_errno;
      return -1;
    case SAVEWD_FORKED:
      // The child's work is done; the parent's exit handlers are not its.
      if (wd->val.child == 0) _exit(status);
      return wd->val.child > 0 ? collect_child(wd) : 0;
    default:  // SAVEWD_UNSAVED, SAVEWD_HELD: never left
      return 0;
  }
}

void savewd_finish(savewd* wd) {
  STATE_IN_RANGE(wd, "savewd_finish");
  REQUIRE(wd->state != SAVEWD_DONE, "wd->state != SAVEWD_DONE",
          "savewd_finish");
  if (wd->state == SAVEWD_HELD || wd->state == SAVEWD_MOVED)
    close(wd->val.dir_fd);
  if (wd->state == SAVEWD_FORKED)
    REQUIRE(wd->val.child < 0, "wd->val.child < 0", "savewd_finish");
  // A broken record keeps its error, so that a relative name still to come
  // fails instead of being resolved from wherever the process was left.
  if (wd->state != SAVEWD_BROKEN) wd->val.saved_errno = 0;
  wd->state = SAVEWD_DONE;
}

bool savewd_is_delegating(const savewd* wd) {
  return wd->state == SAVEWD_FORKED && wd->val.child > 0;
}

int savewd_error_number(const savewd* wd) {
  const bool failed = wd->state == SAVEWD_BROKEN || wd->state == SAVEWD_DONE;
  return failed ? wd->val.saved_errno : 0;
}

int savewd_run_operands(int count, char** names, savewd_action action,
                        void* context) {
  const auto relative = [&](int i) { return names[i][0] != '/'; };
  int last_relative = count - 1;
  while (last_relative >= 0 && !relative(last_relative)) --last_relative;

  int status = 0;
  savewd wd;
  savewd_begin(&wd);
  for (int i = 0; i < last_relative; ++i) {
    if (!savewd_is_delegating(&wd)) {
      const int result = action(names[i], &wd, context);
      if (result > status) status = result;
    }
    // A child ends here with the status so far; its parent collects it.
    if (relative(i + 1)) {
      const int result = savewd_restore(&wd, status);
      if (result > status) status = result;
    }
  }
  savewd_finish(&wd);

  // Only absolute names follow: no coming back is needed any more.
  for (int i = last_relative < 0 ? 0 : last_relative; i < count; ++i) {
    const int result = action(names[i], &wd, context);
    if (result > status) status = result;
  }
  return status;
}
