// SPDX-License-Identifier: MIT
#include "namespaces.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "harness.h"

namespace harness {

namespace {

bool failed_at(const char** failed_step, const char* step) {
  if (failed_step) *failed_step = step;
  return false;
}

bool make_mounts_private() {
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// In a chroot into a plain directory "/" is no mount point, and the kernel
// refuses to change it. Joining its own mount namespace once more puts a
// process at the namespace's real root, where the change can be made; its
// root and working directory are then put back where they were.
bool make_mounts_private_from_namespace_root(const char** failed_step) {
  const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int self = pidfd_open(getpid(), 0);
  const char* step = nullptr;
  if (root < 0 || cwd < 0 || self < 0)
    step = "opening the root directory";
  else if (setns(self, CLONE_NEWNS) != 0)
    step = "entering the mount namespace's root";
  else if (!make_mounts_private())
    step = "making mounts private";
  // Whatever happened, the process goes back to its own root.
  if (root >= 0 && cwd >= 0 && self >= 0 &&
      (fchdir(root) != 0 || chroot(".") != 0 || fchdir(cwd) != 0))
    step = "returning to the root directory";
  const int error = errno;
  for (int fd : {root, cwd, self})
    if (fd >= 0) close(fd);
  errno = error;
  return step ? failed_at(failed_step, step) : true;
}

// In the probe's child: says what is missing and ends the probe.
int missing(const char* what, const char* step) {
  if (errno == EPERM && strcmp(step, "unshare") == 0)
    fputs("needs permission to create namespaces (run as root)", stderr);
  else
    fprintf(stderr, "needs %s: %s: %s", what, step, strerror(errno));
  return 1;
}

// In a throwaway child: makes the namespaces as the harness makes them.
int probe_namespaces(int clone_flags) {
  const int others = clone_flags & ~CLONE_NEWNS;
  if (others != 0 && unshare(others) != 0)
    return missing("namespaces", "unshare");
  const char* step = nullptr;
  if ((clone_flags & CLONE_NEWNS) && !enter_private_mount_namespace(&step))
    return missing("a mount namespace with private mounts", step);
  if (!(clone_flags & CLONE_NEWPID)) return 0;
  // The harness's pid 1 mounts a /proc of its own there, so a chroot needs
  // at least the directory.
  const pid_t init = fork();
  if (init == 0) _exit(mount_proc() ? 0 : errno);
  int status = 0;
  if (init < 0 || waitpid(init, &status, 0) != init)
    return missing("a pid namespace", "fork");
  errno = WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
  if (errno != 0)
    return missing("a pid namespace with its own /proc", "mounting /proc");
  return 0;
}

}  // namespace

bool enter_private_mount_namespace(const char** failed_step) {
  if (unshare(CLONE_NEWNS) != 0) return failed_at(failed_step, "unshare");
  if (make_mounts_private()) return true;
  if (errno != EINVAL) return failed_at(failed_step, "making mounts private");
  return make_mounts_private_from_namespace_root(failed_step);
}

bool mount_proc() {
  return mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
               nullptr) == 0;
}

std::string namespaces_missing(int clone_flags) {
  static std::map<int, std::string> known;
  auto it = known.find(clone_flags);
  if (it != known.end()) return it->second;
  const run_result probe =
      run_in_child([clone_flags] { return probe_namespaces(clone_flags); },
                   std::chrono::seconds(10));
  std::string reason;
  if (!probe.exited || (probe.status != 0 && probe.err.empty()))
    reason = "the namespace probe failed: " + describe(probe);
  else if (probe.status != 0)
    reason = probe.err;
  return known[clone_flags] = reason;
}

}  // namespace harness
