// SPDX-License-Identifier: MIT
// File tests on a fixture tree: every file type, the set-id and sticky
// bits, links, a sparse file over 4 GiB, times that differ only in
// nanoseconds; access checks as the super-user and as an ordinary user.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "test_runs.h"

namespace {

// Builds one directory of files for the whole suite, runs the program under test on them, and
// compares its exit status while expecting both output streams to stay empty. The static dir is
// shared state: build_fixture fills it before the first test, and at() turns fixture names into
// paths under it. Tables of unary operators go through expect_files, which extends a base run_spec
// with one operator and one path per run; operators with two operands go through expect_cases. The
// base decides who asks: the caller, an unprivileged user, a setup hook's groups, or a set-user-ID
// copy made by SetIdAccess.
constexpr gid_t supplementary_gid = 4242, primary_gid = 4243;

// One run with a unary operator: op goes before the path in the argument list. Status 0 means the
// test holds and 1 that it does not, so a name that was never created is a valid row.
struct file_case {
  std::string op;
  std::string name;  // in the fixture
  int status;
};

class Files : public testing::Test {
 protected:
  // SetIdAccess inherits this, and googletest calls it once per suite, so that suite gets a
  // fixture of its own. A failed ASSERT in a helper returns from that helper only.
  static void SetUpTestSuite() {
    dir = std::make_unique<harness::temp_dir>();
    build_fixture();
  }
  static void TearDownTestSuite() { dir.reset(); }

  // Dereferences dir, so it may be called only between SetUpTestSuite and TearDownTestSuite.
  static std::string at(const std::string& name) { return *dir / name; }

  static void make_file(const std::string& name, std::string_view bytes,
                        mode_t mode) {
    ASSERT_TRUE(harness::write_file(at(name), bytes));
    // The mode is set after the write: the umask would trim a mode given at creation, an ordinary
    // user could not open a 0000 file for writing, and writing can clear the set-id bits.
    ASSERT_EQ(chmod(at(name).c_str(), mode), 0) << name;
  }

  static void set_mtime(const std::string& name, int64_t seconds,
                        long nanoseconds) {
    // The first entry is the access time, left as it is by UTIME_OMIT; the second is the
    // modification time.
    timespec times[2] = {{0, UTIME_OMIT},
                         {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, at(name).c_str(), times, 0), 0) << name;
  }

  static void build_fixture() {
    make_file("regular", "data", 0644);
    make_file("empty", "", 0644);
    ASSERT_EQ(mkdir(at("directory").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    ASSERT_TRUE(make_socket(dir->path(), "socket"));
    // Making device nodes takes root. Otherwise chardev is a link that "-c" follows to a real
    // device, and blockdev does not exist, so rows naming it belong in a test that skips without
    // root.
    if (harness::is_root()) {
      ASSERT_EQ(mknod(at("chardev").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
      ASSERT_EQ(mknod(at("blockdev").c_str(), S_IFBLK | 0600, makedev(7, 0)),
                0);
    } else {
      ASSERT_EQ(symlink("/dev/null", at("chardev").c_str()), 0);
    }
    // Link targets are relative and resolve against the fixture directory, not the working
    // directory. Nothing may ever create "missing", or dangling would stop dangling.
    ASSERT_EQ(symlink("regular", at("link").c_str()), 0);
    ASSERT_EQ(symlink("directory", at("dirlink").c_str()), 0);
    ASSERT_EQ(symlink("missing", at("dangling").c_str()), 0);
    ASSERT_EQ(link(at("regular").c_str(), at("hardlink").c_str()), 0);

    make_file("setuid", "", 04755);
    make_file("setgid", "", 02755);
    ASSERT_EQ(symlink("setuid", at("setuid_link").c_str()), 0);
    ASSERT_EQ(mkdir(at("sticky").c_str(), 0755), 0);
    // A separate chmod, because mkdir applies the umask and need not honour bits beyond the
    // permission bits.
    ASSERT_EQ(chmod(at("sticky").c_str(), 01777), 0);

    int fd = open(at("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extends the file without writing data, so it takes next to no disk space. The off_t operand
    // matters: 5 << 30 is 5368709120, too large for a 32-bit int.
    ASSERT_EQ(ftruncate(fd, off_t{5} << 30), 0);
    close(fd);

    make_file("older", "", 0644);
    make_file("newer", "", 0644);
    make_file("same_a", "", 0644);
    make_file("same_b", "", 0644);
    make_file("earlier_second", "", 0644);
    make_file("far_future", "", 0644);
    // older and newer share their second and differ by 1 ns, so comparing seconds alone would call
    // them equal. earlier_second has the larger nanosecond part, 999999999 against 100, but the
    // smaller second, so comparing nanoseconds first would order it wrongly.
    set_mtime("older", 1700000000, 100);
    set_mtime("newer", 1700000000, 101);
    set_mtime("same_a", 1700000000, 5000);
    set_mtime("same_b", 1700000000, 5000);
    set_mtime("earlier_second", 1699999999, 999999999);
    // 1 << 33 is 8589934592; cut to 32 bits it becomes 0, which would make this file the oldest
    // instead of the newest.
    set_mtime("far_future", int64_t{1} << 33, 0);  // beyond 32-bit seconds
    ASSERT_EQ(symlink("newer", at("newer_link").c_str()), 0);

    // For the access checks.
    make_file("mode_0000", "", 0000);
    make_file("mode_0100", "", 0100);
    make_file("mode_0001", "", 0001);
    make_file("mode_0644", "", 0644);
    make_file("mode_0600", "", 0600);
    make_file("mode_0666", "", 0666);
    make_file("mode_0755", "", 0755);
    // The file inside is readable by everyone, so only the directory's lack of search permission
    // can hide it from another user.
    ASSERT_EQ(mkdir(at("locked").c_str(), 0700), 0);
    make_file("locked/inside", "", 0644);
    if (harness::is_root()) {
      make_file("theirs_0400", "", 0400);
      make_file("theirs_0044", "", 0044);
      ASSERT_EQ(chown(at("theirs_0400").c_str(), harness::unprivileged_uid,
                      harness::unprivileged_gid),
                0);
      ASSERT_EQ(chown(at("theirs_0044").c_str(), harness::unprivileged_uid,
                      harness::unprivileged_gid),
                0);
      // Owned by uid 0 with group read as the sole permission bit, so an ordinary user who can
      // read these files must have got there through the group.
      make_file("group_supplementary", "", 0040);
      make_file("group_primary", "", 0040);
      ASSERT_EQ(chown(at("group_supplementary").c_str(), 0, supplementary_gid),
                0);
      ASSERT_EQ(chown(at("group_primary").c_str(), 0, primary_gid), 0);
      dir->give_to_unprivileged();
    }
  }

  // A socket address holds little more than a hundred bytes of name, less
  // than the directory's own name may take: a child working in the
  // directory binds the short name there.
  static bool make_socket(const std::string& directory, const char* name) {
    // The change of directory happens in a child, which leaves the test process's own working
    // directory alone. The socket's file outlives the child, as nothing unlinks it.
    const harness::run_result result = harness::run_in_child([&] {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The structure starts zeroed and one byte is held back, so the name stays terminated even
      // if it is cut.
      strncpy(address.sun_path, name, sizeof address.sun_path - 1);
      if (chdir(directory.c_str()) != 0) return 1;
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      const auto bound = reinterpret_cast<sockaddr*>(&address);
      return s >= 0 && bind(s, bound, sizeof address) == 0 ? 0 : 1;
    });
    return result.exited && result.status == 0;
  }

  static void expect_files(const std::vector<file_case>& cases,
                           const harness::run_spec& base) {
    for (const auto& c : cases) {
      // A fresh copy for each row; appending to base itself would pile up the arguments of earlier
      // rows.
      harness::run_spec invocation = base;
      invocation.argv.push_back(c.op);
      invocation.argv.push_back(at(c.name));
      SCOPED_TRACE(c.op + " " + c.name);
      EXPECT_RUN(harness::run(invocation), c.status, "", "");
    }
  }

  static void expect_files(const std::vector<file_case>& cases) {
    expect_files(cases, test_invocation({}));
  }

  // A pointer, so that the directory is created in SetUpTestSuite and not during static
  // initialization.
  static inline std::unique_ptr<harness::temp_dir> dir;
};

// The dangling link separates the two kinds of lookup: "-e" follows it and fails, while "-h" and
// "-L" examine the link itself and succeed.
TEST_F(Files, FileTypes) {
  expect_files({
      {"-e", "regular", 0},   {"-e", "directory", 0}, {"-e", "fifo", 0},
      {"-e", "link", 0},      {"-e", "missing", 1},   {"-e", "dangling", 1},
      {"-e", "missing/x", 1}, {"-a", "regular", 0},   {"-a", "missing", 1},
      {"-f", "regular", 0},   {"-f", "empty", 0},     {"-f", "link", 0},
      {"-f", "directory", 1}, {"-f", "fifo", 1},      {"-f", "chardev", 1},
      {"-f", "missing", 1},   {"-d", "directory", 0}, {"-d", "dirlink", 0},
      {"-d", "regular", 1},   {"-c", "chardev", 0},   {"-c", "regular", 1},
      {"-c", "fifo", 1},      {"-b", "chardev", 1},   {"-b", "regular", 1},
      {"-p", "fifo", 0},      {"-p", "regular", 1},   {"-p", "socket", 1},
      {"-S", "socket", 0},    {"-S", "fifo", 1},      {"-S", "missing", 1},
      {"-h", "link", 0},      {"-h", "dangling", 0},  {"-h", "dirlink", 0},
      {"-h", "regular", 1},   {"-h", "missing", 1},   {"-L", "link", 0},
      {"-L", "dangling", 0},  {"-L", "directory", 1},
  });
}

TEST_F(Files, SocketInADirectoryWithALongName) {
  const harness::temp_dir fresh;
  // 150 bytes are allowed for one path component but exceed a socket address by themselves, so
  // binding by the full path could not work here.
  const std::string directory = fresh / std::string(150, 'd');
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  ASSERT_TRUE(make_socket(directory, "socket"));
  EXPECT_RUN(run_test({"-S", directory + "/socket"}), 0, "", "");
  EXPECT_RUN(run_test({"-p", directory + "/socket"}), 1, "", "");
}

TEST_F(Files, DeviceFiles) {
  SKIP_UNLESS_ROOT();
  expect_files({
      {"-b", "blockdev", 0},
      {"-c", "blockdev", 1},
      {"-f", "blockdev", 1},
      {"-c", "chardev", 0},
      {"-e", "blockdev", 0},
  });
}

// The setuid and setgid files are each tried with the other's operator too, which would expose a
// mix-up of the two bits.
TEST_F(Files, ModeBitsAndSize) {
  expect_files({
      {"-u", "setuid", 0},
      {"-u", "setuid_link", 0},
      {"-u", "setgid", 1},
      {"-u", "regular", 1},
      {"-u", "missing", 1},
      {"-g", "setgid", 0},
      {"-g", "setuid", 1},
      {"-k", "sticky", 0},
      {"-k", "directory", 1},
      {"-k", "regular", 1},
      {"-s", "regular", 0},
      {"-s", "link", 0},
      {"-s", "empty", 1},
      {"-s", "sparse", 0},
      {"-s", "missing", 1},
      {"-s", "dangling", 1},
      {"-f", "sparse", 0},
  });
}

TEST_F(Files, ModificationTimes) {
  struct stat st;
  ASSERT_EQ(stat(at("newer").c_str(), &st), 0);
  // newer was given 101 ns. A file system with coarser timestamps reads back another value, and
  // older and newer could then tie.
  if (st.st_mtim.tv_nsec != 101)
    GTEST_SKIP() << "no nanosecond timestamps here";
  auto line = [](const char* l, const char* op, const char* r) {
    return std::vector<std::string>{at(l), op, at(r)};
  };
  // A missing file counts as older than an existing one: "newer -nt missing" and "missing -ot
  // newer" both hold. Equal times, or two missing files, make both operators false.
  expect_cases({
      {line("newer", "-nt", "older"), 0},
      {line("older", "-nt", "newer"), 1},
      {line("same_a", "-nt", "same_b"), 1},
      {line("older", "-nt", "earlier_second"), 0},
      {line("far_future", "-nt", "newer"), 0},
      {line("newer_link", "-nt", "older"), 0},
      {line("newer", "-nt", "missing"), 0},
      {line("missing", "-nt", "newer"), 1},
      {line("missing", "-nt", "dangling"), 1},
      {line("older", "-ot", "newer"), 0},
      {line("newer", "-ot", "older"), 1},
      {line("same_a", "-ot", "same_b"), 1},
      {line("earlier_second", "-ot", "older"), 0},
      {line("newer", "-ot", "far_future"), 0},
      {line("missing", "-ot", "newer"), 0},
      {line("newer", "-ot", "missing"), 1},
      {line("missing", "-ot", "dangling"), 1},
  });
}

TEST_F(Files, SameFile) {
  auto line = [](const char* l, const char* r) {
    return std::vector<std::string>{at(l), "-ef", at(r)};
  };
  // same_a and same_b agree in size, mode and modification time yet are different files. Equal
  // path strings are not enough either: "missing" is not the same file as itself.
  expect_cases({
      {line("regular", "regular"), 0},
      {line("regular", "hardlink"), 0},
      {line("link", "regular"), 0},
      {line("regular", "link"), 0},
      {line("directory", "dirlink"), 0},
      {line("regular", "empty"), 1},
      {line("same_a", "same_b"), 1},
      {line("missing", "missing"), 1},
      {line("regular", "missing"), 1},
      {line("missing", "regular"), 1},
      {line("dangling", "dangling"), 1},
  });
  EXPECT_RUN(run_test({at("regular"), "-ef", dir->path() + "/./regular"}), 0,
             "", "");
}

TEST_F(Files, AccessAsTheSuperUser) {
  SKIP_UNLESS_ROOT();
  // Root reads and writes whatever the mode says, but executing a regular file needs at least one
  // execute bit, no matter whose: 0001 passes and 0644 does not.
  expect_files({
      {"-r", "mode_0000", 0},
      {"-w", "mode_0000", 0},
      {"-x", "mode_0000", 1},
      {"-x", "mode_0100", 0},
      {"-x", "mode_0001", 0},
      {"-x", "mode_0644", 1},
      {"-r", "theirs_0400", 0},
      {"-w", "theirs_0400", 0},
      {"-r", "missing", 1},
      {"-w", "missing", 1},
      {"-x", "missing", 1},
      {"-x", "directory", 0},
      {"-e", "locked/inside", 0},
      {"-O", "regular", 0},
      {"-O", "theirs_0400", 1},
      {"-O", "missing", 1},
      {"-G", "regular", 0},
      {"-G", "theirs_0400", 1},
  });
}

TEST_F(Files, AccessAsAnOrdinaryUser) {
  SKIP_UNLESS_ROOT();
  harness::run_spec base = test_invocation({});
  base.unprivileged = true;
  // Execute bits count by class: 0001 grants it to this user, 0100 only to the owner, root. For
  // locked/inside even "-e" gives 1, a plain false and not an error.
  expect_files(
      {
          {"-r", "mode_0644", 0},
          {"-w", "mode_0644", 1},
          {"-x", "mode_0644", 1},
          {"-r", "mode_0600", 1},
          {"-w", "mode_0600", 1},
          {"-w", "mode_0666", 0},
          {"-x", "mode_0755", 0},
          {"-r", "mode_0000", 1},
          {"-x", "mode_0001", 0},
          {"-x", "mode_0100", 1},
          // The owner's bits decide for the owner, even when others may read.
          {"-r", "theirs_0400", 0},
          {"-w", "theirs_0400", 1},
          {"-r", "theirs_0044", 1},
          {"-e", "locked/inside", 1},
          {"-f", "locked/inside", 1},
          {"-r", "locked/inside", 1},
          {"-O", "theirs_0400", 0},
          {"-O", "regular", 1},
          {"-G", "theirs_0400", 0},
          {"-G", "regular", 1},
      },
      base);
}

// The file's group counts for -G only when it is the effective group; for
// the access checks a supplementary group is as good.
TEST_F(Files, SupplementaryGroups) {
  SKIP_UNLESS_ROOT();
  harness::run_spec base = test_invocation({});
  base.setup = [] {
    const gid_t groups[] = {supplementary_gid};
    // The uid must go last: once it is no longer root's, the process may not set its groups. The
    // list is replaced, leaving 4242 as the sole supplementary group beside the primary 4243.
    return setgroups(1, groups) == 0 && setgid(primary_gid) == 0 &&
           setuid(harness::unprivileged_uid) == 0;
  };
  expect_files(
      {
          {"-G", "group_primary", 0},
          {"-G", "group_supplementary", 1},
          {"-r", "group_primary", 0},
          {"-r", "group_supplementary", 0},
          {"-w", "group_supplementary", 1},
      },
      base);
}

// In a set-user-ID process the C library checks the permission bits for
// the effective ids itself.
class SetIdAccess : public Files {
 protected:
  // A copy of the program that runs with the effective uid owner.
  static std::string setuid_copy(uid_t owner) {
    // The owner is part of the name, so copies for different owners can stand side by side in one
    // fixture.
    const std::string copy = at("test-setuid-" + std::to_string(owner));
    const std::string bytes = harness::read_file(harness::program_path("test"));
    // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void.
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(harness::write_file(copy, bytes));
    // Changing the owner can clear the set-user-ID bit, so the chmod has to follow it.
    EXPECT_EQ(chown(copy.c_str(), owner, 0), 0);
    EXPECT_EQ(chmod(copy.c_str(), 04755), 0);
    return copy;
  }

  static harness::run_spec setuid_spec(uid_t owner) {
    harness::run_spec invocation = test_invocation({});
    invocation.program = setuid_copy(owner);
    return invocation;
  }
};

TEST_F(SetIdAccess, SuperUserRuleForAnEffectiveRoot) {
  SKIP_UNLESS_ROOT();
  harness::run_spec base = setuid_spec(0);
  // The real uid is the ordinary user's and the effective uid root's. The rows expect root's
  // answers, so a check by the real uid would fail them.
  base.unprivileged = true;
  harness::run_spec probe = base;
  // regular belongs to root, so "-O" holds only if the set-user-ID bit took effect; on a nosuid
  // mount the rows below would test the wrong identity.
  probe.argv = {"test", "-O", at("regular")};
  if (harness::run(probe).status != 0)
    GTEST_SKIP() << "set-user-ID programs do not run here (nosuid?)";
  expect_files(
      {
          {"-r", "mode_0000", 0},
          {"-w", "mode_0000", 0},
          {"-x", "mode_0000", 1},
          {"-x", "mode_0001", 0},
          {"-x", "mode_0100", 0},
          {"-x", "mode_0644", 1},
          {"-r", "missing", 1},
      },
      base);
}

TEST_F(SetIdAccess, PermissionBitsForEffectiveOrdinaryUser) {
  SKIP_UNLESS_ROOT();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime fails in a process whose effective "
                  "uid is an ordinary user's and whose real uid is root's";
#endif
  // The reverse pairing: unprivileged stays unset, so the real uid is root's and the effective one
  // ordinary. Reading mode_0600 must fail here, though the real uid alone would allow it.
  harness::run_spec base = setuid_spec(harness::unprivileged_uid);
  harness::run_spec probe = base;
  // This probe needs a file of the unprivileged user, because the effective uid should now be that
  // user's.
  probe.argv = {"test", "-O", at("theirs_0400")};
  if (harness::run(probe).status != 0)
    GTEST_SKIP() << "set-user-ID programs do not run here (nosuid?)";
  expect_files(
      {
          {"-r", "mode_0600", 1},
          {"-r", "mode_0644", 0},
          {"-w", "mode_0644", 1},
          {"-r", "theirs_0400", 0},
          {"-w", "theirs_0400", 1},
          {"-r", "theirs_0044", 1},
          {"-x", "mode_0755", 0},
          {"-x", "mode_0000", 1},
      },
      base);
}

}  // namespace
