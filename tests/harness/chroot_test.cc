// SPDX-License-Identifier: MIT
// Namespace tests in a chroot as many package builders make one: the root
// a plain directory, no mount point, on a file system that shares its
// mounts with the rest of the system. The tree holds only the test
// programs, what they run and the libraries that ldd lists for them. It
// lies on a tmpfs of a private mount namespace of the test's child, so
// everything mounted for it goes away with that child.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// A chroot with /proc and /dev mounted, as most builders give, or with
// nothing mounted: an empty /proc and /dev, which the test programs, run as
// root, make up for themselves. The tests run as root there, where they
// must pass, or as the ordinary user, where they pass or skip.
struct chroot_kind {
  const char* name;
  bool mounted;
  bool as_root;
};

// A test program run in the chroot, and the tests of it that run there.
struct chroot_run {
  const char* program;
  const char* filter;
};

const chroot_run runs[] = {
    {HARNESS_TESTS_PATH,
     "Harness.MountsStayInsideThePrivateNamespace:"
     "Harness.GivesAFreshPidNamespaceWithItsOwnProc"},
    {NEED_TESTS_PATH, "ControlFifo.*"},
    {PIDWALK_TESTS_PATH, "Listing.*"},
    {INSTALL_TESTS_PATH, "DiskFull.*"},
};

// What else the tests run, beside the programs of bin/.
const char* const helpers[] = {PROBE_PATH, IDLE_PATH};

std::string error_text(const std::string& what) {
  return what + ": " + strerror(errno) + "\n";
}

// Makes each missing directory of PATH below ROOT.
bool make_parents(const std::string& root, const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string dir = root + path.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Copies FILE to the same path below ROOT with its content and mode; a
// symbolic link stays a link where the tree holds its target too (bin/'s
// other names), else it is followed (the libraries' names).
std::string copy_in(const std::string& root, const std::string& file,
                    bool keep_links) {
  const std::string copy = root + file;
  struct stat st;
  if ((keep_links ? lstat(file.c_str(), &st) : stat(file.c_str(), &st)) != 0)
    return error_text(file);
  if (!make_parents(root, file)) return error_text("making parents of " + copy);
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = readlink(file.c_str(), target, sizeof target - 1);
    if (n < 0 || symlink(std::string(target, n).c_str(), copy.c_str()) != 0)
      return error_text(copy);
    return "";
  }
  const std::optional<std::string> bytes = harness::read_file_if_openable(file);
  if (!bytes || !harness::write_file(copy, *bytes) ||
      chmod(copy.c_str(), st.st_mode & 07777) != 0)
    return error_text(copy);
  return "";
}

// The libraries that ldd lists for PROGRAM (the dynamic loader included),
// added to LIBRARIES; a static program has none.
std::string add_libraries(const std::string& program,
                          std::set<std::string>& libraries) {
  harness::run_spec ldd;
  ldd.program = "/usr/bin/ldd";
  ldd.argv = {"ldd", program};
  const harness::run_result listed = harness::run(ldd);
  if (!listed.exited)
    return "ldd " + program + ": " + harness::describe(listed);
  if (listed.status != 0) return "";  // not a dynamic program
  size_t start = 0;
  for (size_t end; (end = listed.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = listed.out.substr(start, end - start);
    if (line.find("not found") != std::string::npos)
      return "ldd " + program + ": " + line;
    // "\tNAME => PATH (ADDRESS)" or "\tPATH (ADDRESS)"
    const size_t arrow = line.find("=> ");
    const size_t path = line.find('/', arrow == std::string::npos ? 0 : arrow);
    if (path != std::string::npos)
      libraries.insert(line.substr(path, line.find(' ', path) - path));
  }
  return "";
}

// The tree at ROOT: the programs of the runs, bin/ and the helpers, with
// their libraries, a /tmp for everyone, and /proc and /dev to mount on.
std::string build_tree(const std::string& root) {
  std::vector<std::string> files(std::begin(helpers), std::end(helpers));
  for (const chroot_run& run : runs) files.push_back(run.program);
  const std::string bin = harness::program_path("");
  if (DIR* dir = opendir(bin.c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') files.push_back(bin + e->d_name);
    closedir(dir);
  }
  std::set<std::string> libraries;
  for (const std::string& file : files) {
    struct stat st;
    if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      const std::string problem = add_libraries(file, libraries);
      if (!problem.empty()) return problem;
    }
  }
  for (const std::string& file : files) {
    const std::string problem = copy_in(root, file, true);
    if (!problem.empty()) return problem;
  }
  // The loader finds some of them (the 32-bit C++ runtime in /lib32) only
  // through its cache.
  libraries.insert("/etc/ld.so.cache");
  for (const std::string& library : libraries) {
    const std::string problem = copy_in(root, library, false);
    if (!problem.empty()) return problem;
  }
  // /tmp may be there already, as a parent of the build.
  for (const char* dir : {"/tmp", "/proc", "/dev"})
    if (mkdir((root + dir).c_str(), 0755) != 0 && errno != EEXIST)
      return error_text(root + dir);
  if (chmod((root + "/tmp").c_str(), 01777) != 0) return error_text("/tmp");
  return "";
}

// In the child, below the tree: what a builder that mounts /proc and /dev
// gives, as far as the runs need it.
std::string mount_proc_and_dev(const std::string& root) {
  if (mount("proc", (root + "/proc").c_str(), "proc", 0, nullptr) != 0)
    return error_text("mounting /proc");
  for (const char* device : {"/dev/null", "/dev/full"}) {
    const std::string copy = root + device;
    if (!harness::write_file(copy, "") ||
        mount(device, copy.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return error_text("binding " + std::string(device));
  }
  return "";
}

// The mounts that a process of the chroot sees, as /proc tells them
// through PROC, a descriptor of it opened before the chroot.
std::string mounts_seen(int proc) {
  const int fd = openat(proc, "self/mountinfo", O_RDONLY | O_CLOEXEC);
  std::string mounts;
  char buf[4096];
  for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
    mounts.append(buf, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  return mounts;
}

// What is wrong with one run's outcome: a test that failed, none that ran,
// a skip without its reason, or, as root, one that skipped at all.
std::string judge(const chroot_run& run, bool as_root,
                  const harness::run_result& r) {
  const std::string what = std::string(run.program) + " " + run.filter +
                           (as_root ? " as root" : " as an ordinary user");
  if (!r.exited || r.status != 0)
    return what + ": " + harness::describe(r) + "\n" + r.out;
  int passed = 0, skipped = 0;
  bool reason_follows = false;
  std::string problems;
  size_t start = 0;
  for (size_t end; (end = r.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = r.out.substr(start, end - start);
    if (line.starts_with("[       OK ] ")) ++passed;
    if (line.starts_with("[  SKIPPED ] ") && line.find(" ms)") != line.npos) {
      ++skipped;
      if (reason_follows) problems += what + ": no reason: " + line + "\n";
    }
    const bool skip_line = line.ends_with(": Skipped");
    if (!skip_line && reason_follows && !line.empty()) reason_follows = false;
    if (skip_line) reason_follows = true;
  }
  if (passed + skipped == 0) problems += what + ": no test ran\n" + r.out;
  if (as_root && skipped != 0)
    problems += what + ": expected every test to pass\n" + r.out;
  return problems;
}

// The child's side: the tree, its mounts, the runs in the chroot, and then
// no mount more than before them. The report is empty when all is well.
std::string run_in_chroot(const std::string& dir, const chroot_kind& kind) {
  // The tmpfs stands for the system's root file system: shared, as most
  // systems mount theirs, so that a test's mount that escaped its private
  // namespace would show here.
  const std::string fs = dir + "/fs", root = fs + "/root";
  if (!harness::enter_private_mount_namespace() ||
      mkdir(fs.c_str(), 0755) != 0 ||
      mount("tmpfs", fs.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
      mount(nullptr, fs.c_str(), nullptr, MS_SHARED, nullptr) != 0 ||
      mkdir(root.c_str(), 0755) != 0)
    return error_text("preparing the tree's file system");
  std::string problem = build_tree(root);
  if (problem.empty() && kind.mounted) problem = mount_proc_and_dev(root);
  if (!problem.empty()) return problem;

  const int proc = open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0 || chroot(root.c_str()) != 0 || chdir("/") != 0)
    return error_text("entering the chroot");
  const std::string before = mounts_seen(proc);
  std::string report;
  for (const chroot_run& run : runs) {
    harness::run_spec spec;
    spec.program = run.program;
    spec.argv = {run.program, std::string("--gtest_filter=") + run.filter};
    spec.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "TMPDIR=/tmp"};
    spec.unprivileged = !kind.as_root;
    spec.timeout = std::chrono::seconds(60);
    report += judge(run, kind.as_root, harness::run(spec));
  }
  const std::string after = mounts_seen(proc);
  if (after != before)
    report += "mounts before the runs:\n" + before + "after:\n" + after;
  close(proc);
  return report;
}

class Chroot : public testing::TestWithParam<chroot_kind> {};

TEST_P(Chroot, NamespaceTestsPassOrSkip) {
  if (!harness::is_root()) GTEST_SKIP() << "needs root to make a chroot";
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  if (access("/usr/bin/ldd", X_OK) != 0)
    GTEST_SKIP() << "needs /usr/bin/ldd to find the libraries";
  const chroot_kind kind = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (!kind.mounted && !kind.as_root)
    GTEST_SKIP() << "the sanitizer's runtime needs /proc, which only root "
                    "can mount where a chroot lacks it";
#endif
  harness::temp_dir dir;
  const harness::run_result result = harness::run_in_child(
      [&] {
        const std::string report = run_in_chroot(dir.path(), kind);
        fputs(report.c_str(), stderr);
        return report.empty() ? 0 : 1;
      },
      std::chrono::seconds(280));
  EXPECT_TRUE(result.exited && result.status == 0) << harness::describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Plain, Chroot,
    testing::Values(chroot_kind{"MountedAsRoot", true, true},
                    chroot_kind{"MountedAsUser", true, false},
                    chroot_kind{"BareAsRoot", false, true},
                    chroot_kind{"BareAsUser", false, false}),
    [](const auto& kind) { return kind.param.name; });

}  // namespace
