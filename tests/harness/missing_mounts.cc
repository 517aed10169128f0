// SPDX-License-Identifier: MIT
// Compiled into every test program: before any test starts, gives the test
// process what a chroot may lack.
//
// A chroot may come without /proc, /dev/pts or even /dev mounted. The tests
// read /proc (descriptors, process states), and so do the programs they run
// and the sanitizer's runtime; they give programs /dev/null, /dev/full and
// pseudo-terminals, which /dev/ptmx makes in the /dev/pts beside it. Where
// the super-user runs a test there, the test process mounts what is missing
// in a private mount namespace of its own: it shows nowhere else and goes
// away with the process.
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool is_device(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

struct device {
  const char* path;
  unsigned major, minor;
};

constexpr device devices[] = {
    {"/dev/null", 1, 3},   {"/dev/zero", 1, 5},    {"/dev/full", 1, 7},
    {"/dev/random", 1, 8}, {"/dev/urandom", 1, 9}, {"/dev/tty", 5, 0},
};

void mount_pseudo_terminals() {
  mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
        "newinstance,ptmxmode=0666,mode=0620");
}

// A /dev of the devices everybody may use, with its pseudo-terminals in
// /dev/pts. What cannot be made is missing then, as before.
void make_dev() {
  if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0)
    return;
  for (const device& d : devices)
    if (mknod(d.path, S_IFCHR, makedev(d.major, d.minor)) == 0)
      chmod(d.path, 0666);
  if (mkdir("/dev/pts", 0755) == 0 && symlink("pts/ptmx", "/dev/ptmx") == 0)
    mount_pseudo_terminals();
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The sanitizer's runtime found no /proc as it started, and would go on
// without the bounds of the stack and fail at exit: the program starts
// afresh, now with one.
void start_afresh() {
  std::string cmdline = harness::read_file("/proc/self/cmdline");
  if (cmdline.empty()) return;
  std::vector<char*> argv;
  for (size_t at = 0; at < cmdline.size(); at = cmdline.find('\0', at) + 1)
    argv.push_back(cmdline.data() + at);
  argv.push_back(nullptr);
  execve("/proc/self/exe", argv.data(), environ);
}

bool lacks_pseudo_terminals() {
  return exists("/dev/ptmx") && !exists("/dev/pts/ptmx");
}

void mount_what_is_missing() {
  const bool proc = !exists("/proc/self"), dev = !is_device("/dev/null");
  if (geteuid() != 0 || !(proc || dev || lacks_pseudo_terminals()) ||
      !harness::enter_private_mount_namespace())
    return;
  if (dev)
    make_dev();
  else if (lacks_pseudo_terminals())
    mount_pseudo_terminals();
  if (proc && harness::mount_proc() && sanitized) start_afresh();
}

const bool mounted_what_was_missing = (mount_what_is_missing(), true);

}  // namespace
