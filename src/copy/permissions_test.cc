// SPDX-License-Identifier: MIT
#include "copy/permissions.h"

#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "copy/copy_options.h"
#include "copy/engine_test_options.h"
#include "harness.h"
#include "support/diagnostics.h"

namespace {

// Runs the permission and ownership functions on real files and compares their return value, their
// messages and the state they leave with expected text. The list tests are tables of scenarios:
// check() builds a fresh directory of fixtures in a child process, makes the call in a grandchild
// where chosen system calls are refused, and then summarises the destination from the child.
// Ownership cases and the mask test also use child processes, because they change ids or the mask
// of the whole process. Tests that need extended lists first probe the temporary directory and are
// skipped where it cannot keep them.
struct acl_deleter {
  void operator()(void* object) const { acl_free(object); }
};
using acl_ptr = std::unique_ptr<std::remove_pointer_t<acl_t>, acl_deleter>;

// A text that does not parse gives a null list, which takes the same failure path as a refused
// write; both are printed with errno.
bool set_list(const char* name, acl_type_t type, const char* text) {
  const acl_ptr list(acl_from_text(text));
  if (list && acl_set_file(name, type, list.get()) == 0) return true;
  fprintf(stderr, "fixture %s: %s\n", name, strerror(errno));
  return false;
}

// "u::rw-,g::r--,o::---", numeric ids so that no user database matters;
// "none" where the list cannot be read.
std::string list_text(const char* name, acl_type_t type) {
  const acl_ptr list(acl_get_file(name, type));
  if (!list) return "none";
  // A directory without a default list yields a list of no entries and so an empty text, which is
  // why expected summaries can end in "default=". That differs from "none", where reading failed.
  char* text = acl_to_any_text(list.get(), nullptr, ',',
                               TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
  if (!text) return "unprintable";
  std::string result = text;
  // The text belongs to libacl and is freed with acl_free, after it has been copied into the
  // string.
  acl_free(text);
  return result;
}

// The mode and lists of name, as the scenarios below expect them.
std::string summary(const char* name) {
  struct stat st;
  // Follows symbolic links, so a link is summarised by its target.
  if (stat(name, &st) != 0) return "absent";
  char mode[16];
  // The mask drops the file type, and four digits keep the special bits visible: 04755 prints as
  // 4755 and 0600 as 0600.
  snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  std::string result = std::string("mode=") + mode +
                       " access=" + list_text(name, ACL_TYPE_ACCESS);
  if (S_ISDIR(st.st_mode))
    result += " default=" + list_text(name, ACL_TYPE_DEFAULT);
  return result;
}

// Whether the file system of dir keeps extended lists.
bool keeps_acls(const std::string& dir) {
  const std::string probe = dir + "/acl-probe";
  if (!harness::write_file(probe, "")) return false;
  // The named user entry is what makes this a test of extended lists: three base entries alone
  // would say no more than the mode, and could succeed without real support.
  const acl_ptr list(acl_from_text("u::rw-,u:65534:r--,g::---,m::r--,o::---"));
  const bool kept = list && acl_set_file(probe.c_str(), ACL_TYPE_ACCESS,
                                         list.get()) == 0;
  unlink(probe.c_str());
  return kept;
}

// A macro rather than a function, because GTEST_SKIP returns from the function it appears in,
// which has to be the test itself.
#define SKIP_UNLESS_ACLS(dir)                                               \
  do {                                                                      \
    if (!keeps_acls(dir))                                                   \
      GTEST_SKIP() << "the file system of the temporary directory keeps "   \
                      "no access control lists";                            \
  } while (0)

// With a mask present, the group digit of the mode shows the mask and not the group entry. Here
// g::r-- and m::r-x differ on purpose of the check: the mode reads 0750, while the list still has
// to show r-- for the group.
constexpr const char* extended_list = "u::rwx,u:65534:r-x,g::r--,m::r-x,o::---";
constexpr const char* tree_access = "u::rwx,u:65534:r-x,g::r-x,m::r-x,o::---";
// Differs from tree_access in the named user and the mask, so a mix-up of the two lists would show
// in the summary.
constexpr const char* tree_default = "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::---";
constexpr const char* inherited_default =
    "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x";

bool make_file(const char* name, mode_t mode) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // The mode is set by fchmod, since the mode given to open is cut by the process's mask. O_EXCL
  // makes a leftover file of the same name an error.
  if (fd < 0 || fchmod(fd, mode) != 0 || close(fd) != 0) {
    fprintf(stderr, "fixture %s: %s\n", name, strerror(errno));
    return false;
  }
  return true;
}

bool make_dir(const char* name, mode_t mode) {
  // As with files, chmod follows because mkdir applies the mask to its mode.
  if (mkdir(name, 0700) == 0 && chmod(name, mode) == 0) return true;
  fprintf(stderr, "fixture %s: %s\n", name, strerror(errno));
  return false;
}

// The files every scenario may name, made in the working directory.
bool make_fixtures() {
  // A fixed mask keeps the modes of newly created files independent of the environment the tests
  // run in.
  umask(022);
  // For "setuid" the chmod follows the list, which cannot hold the set-user-id bit; its group
  // digit 5 leaves the mask at r-x, so extended_list still describes the file. The default list
  // goes on "inherit" before anything is created there, or nothing would be inherited.
  if (!make_file("plain", 0640) || !make_file("extended", 0600) ||
      !set_list("extended", ACL_TYPE_ACCESS, extended_list) ||
      !make_file("setuid", 0600) ||
      !set_list("setuid", ACL_TYPE_ACCESS, extended_list) ||
      chmod("setuid", 04750) != 0 || !make_dir("tree", 0700) ||
      !set_list("tree", ACL_TYPE_ACCESS, tree_access) ||
      !set_list("tree", ACL_TYPE_DEFAULT, tree_default) ||
      !make_file("dest", 0644) || !make_dir("destdir", 0755) ||
      !make_dir("inherit", 0755) ||
      !set_list("inherit", ACL_TYPE_DEFAULT, inherited_default))
    return false;
  // Created under the default list: both inherit extended lists.
  const int fd = open("inherit/new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 || close(fd) != 0 || mkdir("inherit/sub", 0777) != 0) return false;
  // With a default list the creation mode limits the inherited entries instead of the umask. From
  // 0666, the owner's rwx becomes rw-, the mask rwx becomes rw- and others' r-x becomes r--,
  // giving 0664; the named user's own entry stays rwx. If this does not hold, the scenarios that
  // replace an inherited list would prove nothing.
  if (summary("inherit/new") != "mode=0664 access=u::rw-,u:65534:rwx,g::r-x,m::rw-,o::r--") {
    fprintf(stderr, "fixture inherit/new: %s\n", summary("inherit/new").c_str());
    return false;
  }
  return true;
}

// The same names on a file system without lists, mounted at ram/ in the
// caller's private mount namespace.
bool mount_ramfs() {
  if (!harness::enter_private_mount_namespace() || mkdir("ram", 0755) != 0 ||
      mount("none", "ram", "ramfs", 0, nullptr) != 0) {
    fprintf(stderr, "mounting ramfs: %s\n", strerror(errno));
    return false;
  }
  return make_file("ram/plain", 0604) && make_file("ram/dest", 0644) &&
         make_dir("ram/dir", 0755);
}

// System calls made to fail with the given error numbers (0: allowed).
struct refusal {
  int acl_reads = 0;
  int acl_writes = 0;
  int mode_changes = 0;
};

bool install_refusal(const refusal& r) {
  // On Linux libacl reads and writes lists as extended attributes, so refusing these calls
  // imitates a failing list operation. Removal counts as a write because deleting a default list
  // uses it. The variants by name, by link and by descriptor are all listed, so a scenario does
  // not depend on which one the library picks.
  std::vector<harness::refused_syscall> calls = {
      {__NR_getxattr, r.acl_reads},     {__NR_lgetxattr, r.acl_reads},
      {__NR_fgetxattr, r.acl_reads},    {__NR_setxattr, r.acl_writes},
      {__NR_lsetxattr, r.acl_writes},   {__NR_fsetxattr, r.acl_writes},
      {__NR_removexattr, r.acl_writes}, {__NR_lremovexattr, r.acl_writes},
      {__NR_fremovexattr, r.acl_writes}, {__NR_chmod, r.mode_changes},
      {__NR_fchmod, r.mode_changes},    {__NR_fchmodat, r.mode_changes},
#ifdef __NR_fchmodat2
      {__NR_fchmodat2, r.mode_changes},
#endif
  };
  // An error of 0 means the call is allowed, so its entry must go. With {.acl_writes = EIO}, for
  // example, the three set and three remove calls stay and everything else is dropped.
  std::erase_if(calls,
                [](const harness::refused_syscall& c) { return c.error == 0; });
  return harness::refuse_syscalls(calls);
}

bool leaked() {
#if defined(__SANITIZE_ADDRESS__)
  // The recoverable check reports leaks and returns, so the caller can still turn the result into
  // its own exit status.
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

// One call of copy_permissions_and_acl (copy) or apply_mode_as_acl. A
// *_fd_of names the file whose descriptor is passed; null passes -1.
struct scenario {
  const char* what;
  bool copy = false;
  const char* source = nullptr;
  const char* source_fd_of = nullptr;
  const char* dest = nullptr;
  const char* dest_fd_of = nullptr;
  mode_t mode = 0;
  refusal refuse = {};
  bool ok = true;             // the call's result
  const char* messages = "";  // stderr of the call
  const char* after = "";     // summary() of the destination
};

int descriptor_of(const char* name) {
  // Read-only is enough to change a mode or list through the descriptor, and it also opens
  // directories.
  return name ? open(name, O_RDONLY | O_CLOEXEC) : -1;
}

// The call's result, or what kept it from being made.
const char* perform(const scenario& s) {
  const int src_fd = descriptor_of(s.source_fd_of);
  const int dst_fd = descriptor_of(s.dest_fd_of);
  if ((s.source_fd_of && src_fd < 0) || (s.dest_fd_of && dst_fd < 0))
    return "no descriptor";
  if (!install_refusal(s.refuse)) return "no refusal";
  const bool ok =
      s.copy ? copy_permissions_and_acl(s.source, src_fd, s.dest, dst_fd, s.mode)
             : apply_mode_as_acl(s.dest, dst_fd, s.mode);
  return ok ? "ok" : "failed";
}

// Runs the scenario in a child inside a fresh directory (with ram/ when
// asked), the call itself in a grandchild so that the refused calls stay
// refused there only; then checks what it wrote and left.
void check(const scenario& s, bool with_ramfs = false) {
  SCOPED_TRACE(s.what);
  const harness::temp_dir dir;
  const harness::run_result outcome = harness::run_in_child([&] {
    if (chdir(dir.path().c_str()) != 0) return 10;
    if (with_ramfs && !mount_ramfs()) return 11;
    if (!make_fixtures()) return 12;
    program_name = "install";
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(30);
      fprintf(stderr, "%s\n", perform(s));
      _exit(leaked() ? 13 : 0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 14;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 15;
    fprintf(stderr, "%s\n", summary(s.dest_fd_of ? s.dest_fd_of : s.dest).c_str());
    return 0;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0) << harness::describe(outcome);
  EXPECT_EQ(outcome.err, std::string(s.messages) + (s.ok ? "ok" : "failed") +
                             "\n" + s.after + "\n");
}

constexpr mode_t file = S_IFREG;
constexpr mode_t directory = S_IFDIR;

class Permissions : public ::testing::Test {
 protected:
  // Probed for list support by the scenario tests, whose calls then run in directories of their
  // own; the mode test below works in it directly.
  harness::temp_dir dir_;
};

TEST_F(Permissions, FixedModeReplacesAnInheritedList) {
  SKIP_UNLESS_ACLS(dir_.path());
  // No fixture is called "elsewhere", so that case can succeed only through the descriptor. Both
  // "inherit" entries start with extended lists, and the expected texts have just the three base
  // entries. The directories also end with an empty default list, which shows that the inherited
  // one was removed.
  const scenario cases[] = {
      {.what = "through the descriptor", .dest = "elsewhere",
       .dest_fd_of = "inherit/new", .mode = file | 0600,
       .after = "mode=0600 access=u::rw-,g::---,o::---"},
      {.what = "through the name", .dest = "inherit/new", .mode = file | 0640,
       .after = "mode=0640 access=u::rw-,g::r--,o::---"},
      {.what = "set-user-id", .dest = "inherit/new", .dest_fd_of = "inherit/new",
       .mode = file | 04755, .after = "mode=4755 access=u::rwx,g::r-x,o::r-x"},
      {.what = "directory loses its default list", .dest = "inherit/sub",
       .mode = directory | 0700,
       .after = "mode=0700 access=u::rwx,g::---,o::--- default="},
      {.what = "directory through the descriptor", .dest = "inherit/sub",
       .dest_fd_of = "inherit/sub", .mode = directory | 01755,
       .after = "mode=1755 access=u::rwx,g::r-x,o::r-x default="},
  };
  for (const scenario& s : cases) check(s);
}

TEST_F(Permissions, SourceListsTravelWithTheCopy) {
  SKIP_UNLESS_ACLS(dir_.path());
  // The digits 0750 come from the list itself: owner rwx, mask r-x and others nothing.
  const std::string copied_extended = std::string("mode=0750 access=") + extended_list;
  const std::string copied_tree = std::string("mode=0750 access=") + tree_access +
                                  " default=" + tree_default;
  const std::string copied_setuid = std::string("mode=4750 access=") + extended_list;
  // In the first descriptor case both names are "elsewhere", so neither the read nor the write can
  // have used them. Directories need real names even with descriptors, since the default list is
  // copied by name. The set-user-id case expects 4750 together with the unchanged extended list,
  // which shows that the later mode change did not disturb the entries.
  const scenario cases[] = {
      {.what = "extended, by names", .copy = true, .source = "extended",
       .dest = "dest", .mode = file | 0750, .after = copied_extended.c_str()},
      {.what = "extended, by descriptors", .copy = true, .source = "elsewhere",
       .source_fd_of = "extended", .dest = "elsewhere", .dest_fd_of = "dest",
       .mode = file | 0750, .after = copied_extended.c_str()},
      {.what = "minimal list", .copy = true, .source = "plain",
       .source_fd_of = "plain", .dest = "dest", .mode = file | 0640,
       .after = "mode=0640 access=u::rw-,g::r--,o::---"},
      {.what = "minimal list over an inherited one", .copy = true,
       .source = "plain", .dest = "inherit/new", .dest_fd_of = "inherit/new",
       .mode = file | 0640, .after = "mode=0640 access=u::rw-,g::r--,o::---"},
      {.what = "set-user-id comes back after the list", .copy = true,
       .source = "setuid", .dest = "dest", .dest_fd_of = "dest",
       .mode = file | 04750, .after = copied_setuid.c_str()},
      {.what = "directory with its default list", .copy = true, .source = "tree",
       .dest = "destdir", .mode = directory | 0750, .after = copied_tree.c_str()},
      {.what = "directory by descriptors, default list by names", .copy = true,
       .source = "tree", .source_fd_of = "tree", .dest = "destdir",
       .dest_fd_of = "destdir", .mode = directory | 0750,
       .after = copied_tree.c_str()},
  };
  for (const scenario& s : cases) check(s);
}

// Kernels without the list calls (ENOSYS) and file systems without lists
// (ENOTSUP), imitated by refusing the calls.
TEST_F(Permissions, WithoutAclSupportTheModeIsChanged) {
  SKIP_UNLESS_ACLS(dir_.path());
  const refusal no_acl_calls = {.acl_reads = ENOSYS, .acl_writes = ENOSYS};
  const scenario cases[] = {
      {.what = "fixed mode", .dest = "dest", .dest_fd_of = "dest",
       .mode = file | 0600, .refuse = {.acl_writes = ENOTSUP},
       .after = "mode=0600 access=u::rw-,g::---,o::---"},
      {.what = "fixed mode on a directory", .dest = "destdir",
       .mode = directory | 0700, .refuse = no_acl_calls,
       .after = "mode=0700 access=u::rwx,g::---,o::--- default="},
      {.what = "unreadable source list: as a fixed mode", .copy = true,
       .source = "extended", .dest = "dest", .dest_fd_of = "dest",
       .mode = file | 0750, .refuse = no_acl_calls,
       .after = "mode=0750 access=u::rwx,g::r-x,o::---"},
      {.what = "minimal source list", .copy = true, .source = "plain",
       .dest = "dest", .mode = file | 0640, .refuse = {.acl_writes = ENOSYS},
       .after = "mode=0640 access=u::rw-,g::r--,o::---"},
      {.what = "extended source list: mode still changed", .copy = true,
       .source = "extended", .dest = "dest", .mode = file | 0750,
       .refuse = {.acl_writes = ENOSYS}, .ok = false,
       .messages = "install: preserving permissions for `dest': Function not implemented\n",
       .after = "mode=0750 access=u::rwx,g::r-x,o::---"},
      {.what = "other error: mode still changed", .copy = true,
       .source = "plain", .dest = "dest", .mode = file | 0640,
       .refuse = {.acl_writes = EIO}, .ok = false,
       .messages = "install: preserving permissions for `dest': Input/output error\n",
       .after = "mode=0640 access=u::rw-,g::r--,o::---"},
      {.what = "minimal list, mode change refused", .copy = true,
       .source = "plain", .dest = "dest", .mode = file | 0640,
       .refuse = {.acl_writes = ENOTSUP, .mode_changes = EPERM}, .ok = false,
       .messages = "install: preserving permissions for `dest': Operation not permitted\n",
       .after = "mode=0644 access=u::rw-,g::r--,o::r--"},
      {.what = "fixed mode, mode change refused", .dest = "dest",
       .mode = file | 0600,
       .refuse = {.acl_writes = ENOTSUP, .mode_changes = EPERM}, .ok = false,
       .messages = "install: setting permissions for `dest': Operation not permitted\n",
       .after = "mode=0644 access=u::rw-,g::r--,o::r--"},
      {.what = "fixed mode, other error: no mode change", .dest = "dest",
       .mode = file | 0600, .refuse = {.acl_writes = EIO}, .ok = false,
       .messages = "install: setting permissions for `dest': Input/output error\n",
       .after = "mode=0644 access=u::rw-,g::r--,o::r--"},
  };
  for (const scenario& s : cases) check(s);
}

TEST_F(Permissions, EachFailureIsReported) {
  SKIP_UNLESS_ACLS(dir_.path());
  const std::string dest_with_extended = std::string("mode=0750 access=") + extended_list;
  const std::string tree_without_default =
      std::string("mode=0750 access=") + tree_access + " default=";
  const std::string sub_keeping_default =
      std::string("mode=0700 access=u::rwx,g::---,o::--- default=") + inherited_default;
  const scenario cases[] = {
      {.what = "source missing", .copy = true, .source = "gone", .dest = "dest",
       .mode = file | 0640, .ok = false,
       .messages = "install: `gone': No such file or directory\n",
       .after = "mode=0644 access=u::rw-,g::r--,o::r--"},
      {.what = "source list unreadable", .copy = true, .source = "tree",
       .dest = "destdir", .mode = directory | 0750, .refuse = {.acl_reads = EIO},
       .ok = false, .messages = "install: `tree': Input/output error\n",
       .after = "mode=0755 access=u::rwx,g::r-x,o::r-x default="},
      {.what = "destination missing", .copy = true, .source = "plain",
       .dest = "gone", .mode = file | 0640, .ok = false,
       .messages = "install: preserving permissions for `gone': No such file or directory\n",
       .after = "absent"},
      {.what = "set-user-id refused after the list", .copy = true,
       .source = "setuid", .dest = "dest", .mode = file | 04750,
       .refuse = {.mode_changes = EPERM}, .ok = false,
       .messages = "install: preserving permissions for `dest': Operation not permitted\n",
       .after = dest_with_extended.c_str()},
      {.what = "source default list unreadable", .copy = true, .source = "gone",
       .source_fd_of = "tree", .dest = "destdir", .mode = directory | 0750,
       .ok = false, .messages = "install: `gone': No such file or directory\n",
       .after = tree_without_default.c_str()},
      {.what = "default list not set", .copy = true, .source = "tree",
       .source_fd_of = "tree", .dest = "gone", .dest_fd_of = "destdir",
       .mode = directory | 0750, .ok = false,
       .messages = "install: preserving permissions for `gone': No such file or directory\n",
       .after = tree_without_default.c_str()},
      {.what = "fixed mode on a missing file", .dest = "gone", .mode = file | 0600,
       .ok = false,
       .messages = "install: setting permissions for `gone': No such file or directory\n",
       .after = "absent"},
      {.what = "default list not removed", .dest = "gone", .dest_fd_of = "inherit/sub",
       .mode = directory | 0700, .ok = false,
       .messages = "install: setting permissions for `gone': No such file or directory\n",
       .after = sub_keeping_default.c_str()},
      {.what = "set-user-id refused after a fixed mode", .dest = "dest",
       .dest_fd_of = "dest", .mode = file | 04755,
       .refuse = {.mode_changes = EPERM}, .ok = false,
       .messages = "install: preserving permissions for `dest': Operation not permitted\n",
       .after = "mode=0755 access=u::rwx,g::r-x,o::r-x"},
  };
  for (const scenario& s : cases) check(s);
}

TEST_F(Permissions, OnAFileSystemWithoutAcls) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  SKIP_UNLESS_ACLS(dir_.path());
  const scenario cases[] = {
      {.what = "fixed mode through the descriptor", .dest = "elsewhere",
       .dest_fd_of = "ram/dest", .mode = file | 0600,
       .after = "mode=0600 access=none"},
      {.what = "fixed mode through the name", .dest = "ram/dest",
       .mode = file | 04755, .after = "mode=4755 access=none"},
      {.what = "fixed mode on a directory", .dest = "ram/dir",
       .mode = directory | 0700, .after = "mode=0700 access=none default=none"},
      {.what = "minimal list", .copy = true, .source = "plain", .dest = "ram/dest",
       .dest_fd_of = "ram/dest", .mode = file | 0640,
       .after = "mode=0640 access=none"},
      {.what = "extended list", .copy = true, .source = "extended",
       .dest = "ram/dest", .mode = file | 0750, .ok = false,
       .messages = "install: preserving permissions for `ram/dest': Operation not supported\n",
       .after = "mode=0750 access=none"},
      {.what = "directory with lists", .copy = true, .source = "tree",
       .dest = "ram/dir", .mode = directory | 0750, .ok = false,
       .messages = "install: preserving permissions for `ram/dir': Operation not supported\n",
       .after = "mode=0750 access=none default=none"},
      {.what = "source without lists: as a fixed mode", .copy = true,
       .source = "ram/plain", .dest = "inherit/new", .dest_fd_of = "inherit/new",
       .mode = file | 0604, .after = "mode=0604 access=u::rw-,g::---,o::r--"},
      {.what = "neither has lists", .copy = true, .source = "elsewhere",
       .source_fd_of = "ram/plain", .dest = "ram/dest", .mode = file | 0604,
       .after = "mode=0604 access=none"},
  };
  for (const scenario& s : cases) check(s, true);
}

// ---- ownership ---------------------------------------------------------------

TEST(OwnerFailureTolerable, OnlyUnprivilegedRefusals) {
  struct tolerance_case {
    int error;
    bool privileged;
    bool tolerable;
  };
  // Both conditions must hold: the same EPERM passes for an unprivileged process and not for a
  // privileged one, and EACCES does not pass even without privilege.
  const tolerance_case cases[] = {
      {EPERM, false, true},   {EINVAL, false, true},  {EPERM, true, false},
      {EINVAL, true, false},  {EACCES, false, false}, {ENOENT, false, false},
      {EROFS, false, false},
  };
  for (const tolerance_case& c : cases) {
    SCOPED_TRACE(strerror(c.error));
    copy_options options = test_options();
    options.owner_change_privileged = c.privileged;
    // Set immediately before the call, since building the options might change errno.
    errno = c.error;
    EXPECT_EQ(owner_failure_tolerable(&options), c.tolerable);
  }
}

// The expected texts below write these ids out as 65534, so the two must agree.
constexpr uid_t nobody = harness::unprivileged_uid;
constexpr gid_t nogroup = harness::unprivileged_gid;

// What the caller claims in the options is kept apart from who the process really is, so a claim
// of privilege can be tested from an ordinary user.
struct ownership_case {
  const char* what;
  bool as_ordinary_user;
  bool privileged;  // owner_change_privileged
  bool fatal;       // attribute_failure_fatal
  // The name passed to the call; when by_descriptor is set, it matters only for the message.
  const char* name;
  bool by_descriptor;  // of "file"
  uid_t owner;
  gid_t group;
  int rc;
  const char* messages;
  const char* after;  // owners of file and link
};

std::string owners() {
  struct stat target, link;
  // stat follows "link" while lstat does not, so a change made through the link shows in the
  // file's ids and leaves the link's own as they were.
  if (stat("file", &target) != 0 || lstat("link", &link) != 0) return "?";
  return "file=" + std::to_string(target.st_uid) + ":" +
         std::to_string(target.st_gid) + " link=" + std::to_string(link.st_uid) +
         ":" + std::to_string(link.st_gid);
}

TEST(GiveOwner, TolerableFailuresStaySilent) {
  SKIP_UNLESS_ROOT();
  const char* const refused =
      "install: failed to preserve ownership for `file': Operation not permitted\n";
  const char* const missing =
      "install: failed to preserve ownership for `gone': No such file or directory\n";
  // An owner of -1 asks chown to leave that id alone, hence 0:65534 in the group-only case. An
  // ordinary user giving a file to root gets EPERM, which passes silently with 0 even when
  // failures are fatal. With privilege claimed, the same error is reported, and the fatal flag
  // decides between 0 and -1. A missing file gives ENOENT, which is reported whatever the
  // privilege.
  const ownership_case cases[] = {
      {"root, by descriptor", false, true, true, "elsewhere", true, nobody,
       nogroup, 1, "", "file=65534:65534 link=0:0"},
      {"root, through a link", false, true, true, "link", false, nobody, nogroup,
       1, "", "file=65534:65534 link=0:0"},
      {"root, group only", false, true, true, "file", false, static_cast<uid_t>(-1),
       nogroup, 1, "", "file=0:65534 link=0:0"},
      {"root, missing", false, true, false, "gone", false, nobody, nogroup, 0,
       missing, "file=0:0 link=0:0"},
      {"root, missing, fatal", false, true, true, "gone", false, nobody, nogroup,
       -1, missing, "file=0:0 link=0:0"},
      {"user, own ids", true, false, true, "file", true, nobody, nogroup, 1, "",
       "file=65534:65534 link=65534:65534"},
      {"user, giving away", true, false, false, "file", true, 0, 0, 0, "",
       "file=65534:65534 link=65534:65534"},
      {"user, giving away, fatal", true, false, true, "link", false, 0, 0, 0, "",
       "file=65534:65534 link=65534:65534"},
      {"user claiming privilege", true, true, false, "file", false, 0, 0, 0,
       refused, "file=65534:65534 link=65534:65534"},
      {"user claiming privilege, fatal", true, true, true, "file", true, 0, 0, -1,
       refused, "file=65534:65534 link=65534:65534"},
      {"user, missing", true, false, true, "gone", false, nobody, nogroup, -1,
       missing, "file=65534:65534 link=65534:65534"},
  };
  for (const ownership_case& c : cases) {
    SCOPED_TRACE(c.what);
    const harness::temp_dir dir;
    // Without this the child could not be sure of working in the directory once it has given up
    // root.
    if (c.as_ordinary_user) dir.give_to_unprivileged();
    const harness::run_result outcome = harness::run_in_child([&] {
      // The working directory stays reachable whatever its ancestors allow.
      if (chdir(dir.path().c_str()) != 0 || !harness::write_file("file", "") ||
          symlink("file", "link") != 0)
        return 10;
      // The order matters. Ownership is handed over while the process is still root, and the
      // groups are dropped before setuid, because afterwards the process has no right to change
      // them.
      if (c.as_ordinary_user &&
          (lchown("file", nobody, nogroup) != 0 || lchown("link", nobody, nogroup) != 0 ||
           setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(nobody) != 0))
        return 11;
      program_name = "install";
      copy_options options = test_options();
      options.owner_change_privileged = c.privileged;
      options.attribute_failure_fatal = c.fatal;
      const int fd = c.by_descriptor ? open("file", O_RDONLY | O_CLOEXEC) : -1;
      // A failed open would otherwise select the path by name.
      if (c.by_descriptor && fd < 0) return 12;
      const int rc = give_owner(&options, c.name, fd, c.owner, c.group);
      fprintf(stderr, "rc=%d %s\n", rc, owners().c_str());
      return 0;
    });
    // Status 10, 11 or 12 points at the setup step that failed; the result of give_owner itself is
    // in the text compared next.
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << harness::describe(outcome);
    EXPECT_EQ(outcome.err, std::string(c.messages) + "rc=" + std::to_string(c.rc) +
                               " " + c.after + "\n");
  }
}

// ---- modes and the mask ---------------------------------------------------------

TEST_F(Permissions, ModeChangesByDescriptorBeforeName) {
  const std::string a = dir_ / "a", b = dir_ / "b", link = dir_ / "link";
  ASSERT_TRUE(harness::write_file(a, ""));
  ASSERT_TRUE(harness::write_file(b, ""));
  // The target is relative and resolves in the link's own directory, so it means the same file as
  // b.
  ASSERT_EQ(symlink("b", link.c_str()), 0);
  struct mode_case {
    const char* what;
    std::string name;
    bool descriptor_of_a;
    mode_t mode;
    int rc;
    int error;
    // Both files are checked after each case, so a change that lands on the wrong one is caught.
    mode_t a_after, b_after;
  };
  // The first case passes b's name with a's descriptor: only a may change. Two cases carry S_IFREG
  // in the mode, which must be stripped before the change. The link case expects b to change,
  // since chmod follows links.
  const mode_case cases[] = {
      {"descriptor wins", b, true, file | 0640, 0, 0, 0640, 0600},
      {"name", b, false, file | 04711, 0, 0, 0600, 04711},
      {"through a link", link, false, 0604, 0, 0, 0600, 0604},
      {"missing name", dir_ / "gone", false, 0644, -1, ENOENT, 0600, 0600},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files go back to 0600 before each case, which makes the rows independent of their
    // order.
    ASSERT_EQ(chmod(a.c_str(), 0600), 0);
    ASSERT_EQ(chmod(b.c_str(), 0600), 0);
    const int fd = c.descriptor_of_a ? open(a.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    // Cleared so that an expected error of 0 can be compared after a success.
    errno = 0;
    EXPECT_EQ(change_mode_of(c.name.c_str(), fd, c.mode), c.rc);
    EXPECT_EQ(errno, c.error);
    if (fd >= 0) close(fd);
    struct stat sa, sb;
    ASSERT_EQ(stat(a.c_str(), &sa), 0);
    ASSERT_EQ(stat(b.c_str(), &sb), 0);
    EXPECT_EQ(sa.st_mode & 07777, c.a_after);
    EXPECT_EQ(sb.st_mode & 07777, c.b_after);
  }
  // A descriptor that has been closed is still not -1, so it has to fail with EBADF. The name b is
  // valid here, which shows that a bad descriptor does not fall back to the name.
  const int closed = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(close(closed), 0);
  errno = 0;
  EXPECT_EQ(change_mode_of(b.c_str(), closed, 0644), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(CurrentUmask, ReadOnceAndLeftInPlace) {
  // A child keeps both the changed mask and the cached value out of the other tests.
  const harness::run_result outcome = harness::run_in_child([] {
    umask(027);
    const mode_t first = current_umask();
    // umask returns the mask it replaces, so this shows what the first call left behind: 027, not
    // the 0 it sets for a moment.
    const mode_t left = umask(077);
    // The mask is 077 by now, but the cached 027 is expected.
    const mode_t later = current_umask();
    // Returns 077 if the second call left the process's mask alone.
    const mode_t still = umask(0);
    fprintf(stderr, "%03o %03o %03o %03o", static_cast<unsigned>(first),
            static_cast<unsigned>(left), static_cast<unsigned>(later),
            static_cast<unsigned>(still));
    return 0;
  });
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << harness::describe(outcome);
  // Cached at the first call; the process's mask untouched by either call.
  EXPECT_EQ(outcome.err, "027 027 027 077");
}

}  // namespace
