// SPDX-License-Identifier: MIT
// The mode, owner and group that every installed file ends with: exact
// whatever the caller's umask or the directory's default access control
// list, a symbolic mode taken relative to 0, set-id bits that survive the
// change of owner, and owners and groups given by name or by number.
#include <acl/libacl.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "install_runs.h"

namespace {

using namespace install_test;

const std::vector<std::string> fixture = {"a = A mode 0644", "c = C mode 0755",
                                          "dir/ mode 0755"};

std::function<bool()> with_umask(mode_t mask) {
  return [mask] {
    umask(mask);
    return true;
  };
}

TEST(Modes, ExactWhateverTheUmask) {
  expect_cases(fixture, {
                            {.args = {"a", "b"},
                             .changes = {"b = A mode 0755"},
                             .setup = with_umask(077),
                             .note = "umask 077"},
                            {.args = {"a", "b"},
                             .changes = {"b = A mode 0755"},
                             .setup = with_umask(0777),
                             .note = "umask 0777"},
                            {.args = {"-m", "664", "a", "b"},
                             .changes = {"b = A mode 0664"},
                             .setup = with_umask(022),
                             .note = "umask 022"},
                            {.args = {"-d", "n/o"},
                             .changes = {"n/ mode 0755", "n/o/ mode 0755"},
                             .setup = with_umask(0777),
                             .note = "umask 0777"},
                            {.args = {"-D", "a", "n/o"},
                             .changes = {"n/ mode 0755", "n/o = A mode 0755"},
                             .setup = with_umask(077),
                             .note = "umask 077"},
                        });
}

TEST(Modes, NumericAndSymbolicRelativeToZero) {
  expect_cases(
      fixture,
      {
          ok({"-m", "644", "a", "b"}, {"b = A mode 0644"}),
          ok({"-m", "0", "a", "b"}, {"b = A mode 0000"}),
          ok({"-m", "4755", "a", "b"}, {"b = A mode 4755"}),
          ok({"-m", "2750", "a", "b"}, {"b = A mode 2750"}),
          ok({"-m", "u+rw", "a", "b"}, {"b = A mode 0600"}),
          // X adds execute only to what is executable already: nothing, from 0.
          ok({"-m", "a+rX", "c", "b"}, {"b = C mode 0444"}),
          ok({"-m", "u=rwx,go=rx", "a", "b"}, {"b = A mode 0755"}),
          ok({"-m", "g+s,u+x", "a", "b"}, {"b = A mode 2100"}),
          ok({"-m", "a=r,u+w", "a", "dir"}, {"dir/a = A mode 0644"}),
          ok({"-m", "o=u", "a", "b"}, {"b = A mode 0000"}),
          fails({"-m", "u+q", "a", "b"}, "install: invalid mode `u+q'\n"),
          fails({"-m", "8", "a", "b"}, "install: invalid mode `8'\n"),
          fails({"-m", "77777", "a", "b"}, "install: invalid mode `77777'\n"),
          fails({"-m", "", "a", "b"}, "install: invalid mode `'\n"),
      });
}

// Ids that no name of this machine is likely to have: the test says which
// names it uses, in a user and group database of its own.
const std::vector<std::string> private_users = {
    "fbk-alice:x:2001:2002::/nonexistent:/usr/sbin/nologin",
    "1234:x:2003:2003::/nonexistent:/usr/sbin/nologin",
};
const std::vector<std::string> private_groups = {"fbk-staff:x:2002:",
                                                 "77:x:2005:"};

// The machine's database with the lines added, written as DIR/NAME.
bool write_database(const std::string& from, const std::string& to,
                    const std::vector<std::string>& lines) {
  std::string text = harness::read_file(from);
  if (!text.empty() && !text.ends_with("\n")) text += "\n";
  for (const std::string& line : lines) text += line + "\n";
  return harness::write_file(to, text) && chmod(to.c_str(), 0644) == 0;
}

// Bound over the real files inside the program's own mount namespace.
std::function<bool()> private_databases(const std::string& dir) {
  return [dir] {
    return mount((dir + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND,
                 nullptr) == 0 &&
           mount((dir + "/group").c_str(), "/etc/group", nullptr, MS_BIND,
                 nullptr) == 0;
  };
}

TEST(Owners, ByNameFirstThenByNumber) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  harness::temp_dir databases;
  ASSERT_TRUE(
      write_database("/etc/passwd", databases / "passwd", private_users));
  ASSERT_TRUE(
      write_database("/etc/group", databases / "group", private_groups));
  std::vector<install_test::install_case> cases = {
      ok({"-o", "fbk-alice", "a", "b"}, {"b = A mode 0755 owner 2001:0"}),
      ok({"-g", "fbk-staff", "a", "b"}, {"b = A mode 0755 owner 0:2002"}),
      // The mode comes after the owner, so the set-id bits stay.
      ok({"-o", "fbk-alice", "-g", "fbk-staff", "-m", "6755", "a", "b"},
         {"b = A mode 6755 owner 2001:2002"}),
      ok({"-m", "4755", "-o", "2345", "-g", "3456", "a", "c", "dir"},
         {"dir/a = A mode 4755 owner 2345:3456",
          "dir/c = C mode 4755 owner 2345:3456"}),
      // A user called 1234 is not the user with id 1234.
      ok({"-o", "1234", "a", "b"}, {"b = A mode 0755 owner 2003:0"}),
      ok({"-g", "77", "a", "b"}, {"b = A mode 0755 owner 0:2005"}),
      ok({"-o", "1234abc", "a", "b"}, {"b = A mode 0755 owner 1234:0"}),
      ok({"-o", "0x10", "-g", "010", "a", "b"}, {"b = A mode 0755 owner 16:8"}),
      ok({"-o", " +12", "a", "b"}, {"b = A mode 0755 owner 12:0"}),
      ok({"-o", "4294967294", "-g", "4294967294", "a", "b"},
         {"b = A mode 0755 owner 4294967294:4294967294"}),
      ok({"-d", "-o", "fbk-alice", "-g", "fbk-staff", "n/m"},
         {"n/ mode 0755", "n/m/ mode 0755 owner 2001:2002"}),
  };
  for (install_test::install_case& c : cases) {
    c.only = {ROOT};
    c.mount_namespace = true;
    c.setup = private_databases(databases.path());
  }
  expect_cases(fixture, cases);
}

// What names no user or group, or an id that the system cannot take, ends
// the run before anything is installed.
TEST(Owners, RefusedBeforeAnythingIsInstalled) {
  auto user = [](const std::string& text) {
    return "install: invalid user `" + text + "'\n";
  };
  auto group = [](const std::string& text) {
    return "install: invalid group `" + text + "'\n";
  };
  expect_cases(fixture,
               {
                   fails({"-o", "fbk-nosuch", "a", "b"}, user("fbk-nosuch")),
                   fails({"-g", "fbk-nosuch", "a", "b"}, group("fbk-nosuch")),
                   fails({"-o", "-5", "a", "b"}, user("-5")),
                   fails({"-o", "", "a", "b"}, user("")),
                   fails({"-g", " -0", "a", "b"}, group(" -0")),
                   // "Leave unchanged" to the system, whatever the width.
                   fails({"-o", "4294967295", "a", "b"}, user("4294967295")),
                   fails({"-g", "4294967295", "a", "b"}, group("4294967295")),
                   fails({"-o", "0xffffffff", "a", "b"}, user("0xffffffff")),
                   // More than 32 bits, on every architecture.
                   fails({"-o", "4294967296", "a", "b"}, user("4294967296")),
                   fails({"-g", "4294967296", "a", "b"}, group("4294967296")),
                   fails({"-o", "99999999999999999999", "a", "b"},
                         user("99999999999999999999")),
                   fails({"-d", "-g", "4294967296", "n"}, group("4294967296")),
               });
}

TEST(Owners, OrdinaryUserKeepsHisFilesAndGoesOn) {
  const std::string me = std::to_string(install_test::uid_of(USER));
  const std::string my_group = std::to_string(install_test::gid_of(USER));
  auto refused = [](const std::string& name) {
    return "install: cannot change ownership of `" + name +
           "': Operation not permitted\n";
  };
  expect_cases(
      fixture,
      {
          only_as(USER, ok({"-o", me, "-g", my_group, "-m", "4755", "a", "b"},
                           {"b = A mode 4755"})),
          // Refused before the copy takes the name: nothing is left.
          only_as(USER, fails({"-o", "0", "-m", "644", "a", "c", "dir"},
                              refused("dir/a") + refused("dir/c"))),
          only_as(USER, fails({"-g", "0", "a", "b"}, refused("b"))),
      });
}

// A new file would inherit the directory's default list; it must end with
// no extended entry at all, so that the mode is the whole truth.
std::string access_list_of(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return path + ": " + strerror(errno) + "\n";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string result = text ? text : "?";
  acl_free(text);
  acl_free(acl);
  return result + "\n";
}

TEST(Modes, ExactUnderADefaultAccessControlList) {
  harness::temp_dir probe;
  if (!give_default_list(probe.path())) {
    if (errno == ENOTSUP || errno == ENOSYS)
      GTEST_SKIP() << "the file system of " << probe.path()
                   << " has no access control lists";
    FAIL() << "setting a default list: " << strerror(errno);
  }
  auto list_of = [](const std::string& name) {
    return [name](const std::string& dir) {
      return access_list_of(dir + "/" + name);
    };
  };
  std::vector<install_test::install_case> cases = {
      ok({"-m", "640", "a", "dir/b"}, {"dir/b = A mode 0640"}),
      ok({"a", "dir"}, {"dir/a = A mode 0755"}),
      ok({"-m", "4711", "-b", "a", "dir/old"},
         {"dir/old = A mode 4711", "dir/old~ = O mode 0644"}),
  };
  cases[0].inspect = list_of("dir/b");
  cases[0].inspected = "user::rw-,group::r--,other::---\n";
  cases[1].inspect = list_of("dir/a");
  cases[1].inspected = "user::rwx,group::r-x,other::r-x\n";
  cases[2].inspect = list_of("dir/old");
  cases[2].inspected = "user::rwx,group::--x,other::--x\n";
  expect_cases({"a = A mode 0644", "dir/ mode 0755", "dir/old = O mode 0644"},
               cases, [](const std::string& dir) {
                 ASSERT_TRUE(give_default_list(dir + "/dir"))
                     << strerror(errno);
               });
}

}  // namespace

// A file that install replaces loses its set-id bits before it goes, so
// that another link of it keeps no set-id copy of an old version; the
// backup, the very file replaced, keeps its mode, and the backup
// generation that a new backup replaces loses them in turn.
TEST(Modes, ReplacedSetIdFilesKeepNoSetIdLink) {
  expect_cases({"a = A mode 0644", "old = O mode 4755", "old.link => old"},
               {ok({"a", "old"}, {"old = A mode 0755", "old.link = O mode 0755"})});
  expect_cases({"a = A mode 0644", "old = O mode 4755", "old.link => old",
                "old~ = P mode 6755", "prev.link => old~"},
               {ok({"-b", "a", "old"},
                   {"old = A mode 0755", "old~ = O mode 4755 links#1",
                    "old.link = O mode 4755 links#1", "prev.link = P mode 0755"})});
  // From the private directory of a run with several files.
  expect_cases({"a = A mode 0644", "old = N mode 0644", "dir/ mode 0755",
                "dir/old = O mode 2755", "dir/old.link => dir/old"},
               {ok({"a", "old", "dir"},
                   {"dir/a = A mode 0755", "dir/old = N mode 0755",
                    "dir/old.link = O mode 0755"})});
}

// -C: a destination that matches in all but an extended access list,
// through which another user could write it, is replaced by the copy,
// which has none.
TEST(Modes, CompareTakesAnExtendedListForADifference) {
  harness::temp_dir probe;
  if (!give_default_list(probe.path()))
    GTEST_SKIP() << "the file system of " << probe.path()
                 << " has no access control lists";
  std::vector<install_test::install_case> cases = {
      ok({"-C", "-m", "775", "a", "b"}, {"b = A mode 0775"}),
  };
  cases[0].inspect = [](const std::string& dir) {
    return access_list_of(dir + "/b");
  };
  cases[0].inspected = "user::rwx,group::rwx,other::r-x\n";
  expect_cases({"a = A mode 0644", "b = A mode 0775"}, cases,
               [](const std::string& dir) {
                 acl_t acl = acl_from_text(
                     "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x");
                 ASSERT_NE(acl, nullptr);
                 ASSERT_EQ(acl_set_file((dir + "/b").c_str(), ACL_TYPE_ACCESS,
                                        acl),
                           0)
                     << strerror(errno);
                 acl_free(acl);
               });
}

constexpr const char* fake_root_library_32 = "/usr/lib/i386-linux-gnu/libfakeroot";

// A run of argv (fakeroot and what it runs) in dir, with a strip stand-in
// of dir/bin first on the search path.
harness::run_spec in_fake_root(const harness::temp_dir& dir,
                               const std::vector<std::string>& argv) {
  harness::run_spec spec;
  spec.program = argv[0];
  spec.argv = argv;
  // The sanitizer runtime would insist on being loaded first.
  spec.env = {path_first(dir / "bin"), "LC_ALL=C",
              "ASAN_OPTIONS=verify_asan_link_order=0"};
  // fakeroot looks for its library where the native one lies; a 32-bit
  // program finds its own beside it there.
  if (sizeof(void*) == 4)
    spec.env.push_back("LD_LIBRARY_PATH=" + std::string(fake_root_library_32));
  spec.cwd = dir.path();
  return spec;
}

// A package build runs install in a fake-root environment, which records
// the owners and modes that its programs give and reports them back; the
// archive is made of what it reports. Every mode and owner that install
// gives must be among them.
TEST(Modes, AFakeRootEnvironmentRecordsThemAll) {
  const char* fakeroot = "/usr/bin/fakeroot";
  if (access(fakeroot, X_OK) != 0)
    GTEST_SKIP() << "needs " << fakeroot << " (Debian's fakeroot)";
  if (sizeof(void*) == 4 &&
      access((std::string(fake_root_library_32) + "/libfakeroot-sysv.so").c_str(),
             R_OK) != 0)
    GTEST_SKIP() << "needs the 32-bit fake-root library (libfakeroot:i386)";
  struct fake_case {
    std::vector<std::string> args;
    std::vector<std::string> listed;  // "NAME MODE OWNER" as reported
  };
  const fake_case cases[] = {
      {{"-m", "755", "src", "out/a"}, {"out/a 755 0:0"}},
      {{"-m", "644", "src", "out/a"}, {"out/a 644 0:0"}},
      {{"src", "out/a"}, {"out/a 755 0:0"}},
      {{"-m", "640", "src", "out/old"}, {"out/old 640 0:0"}},
      {{"-b", "-m", "600", "src", "out/old"}, {"out/old 600 0:0"}},
      {{"-m", "4755", "-o", "1234", "-g", "5678", "src", "out/a"},
       {"out/a 4755 1234:5678"}},
      {{"-m", "644", "src", "src2", "out"}, {"out/src 644 0:0", "out/src2 644 0:0"}},
      {{"-s", "-m", "755", "src", "out/a"}, {"out/a 755 0:0"}},
      {{"-D", "-m", "750", "src", "out/x/y/f"},
       {"out/x 755 0:0", "out/x/y 755 0:0", "out/x/y/f 750 0:0"}},
      {{"-d", "-m", "2750", "-g", "42", "out/dir"}, {"out/dir 2750 0:42"}},
  };
  // fakeroot takes a while to start: every case runs at once.
  std::vector<std::unique_ptr<harness::temp_dir>> dirs;
  std::vector<harness::running> installs;
  for (const fake_case& c : cases) {
    dirs.push_back(std::make_unique<harness::temp_dir>());
    const harness::temp_dir& dir = *dirs.back();
    ASSERT_TRUE(harness::write_file(dir / "src", "the source\n"));
    ASSERT_TRUE(harness::write_file(dir / "src2", "another\n"));
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    ASSERT_TRUE(harness::write_file(dir / "out/old", "old\n"));
    ASSERT_TRUE(write_stand_in(dir / "bin", strip_body::rewrites));
    std::vector<std::string> argv = {fakeroot, "-s", dir / "state", "--",
                                     harness::program_path("install")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    installs.push_back(harness::spawn(in_fake_root(dir, argv)));
  }
  std::vector<harness::running> listings;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::PrintToString(cases[i].args));
    EXPECT_RUN(harness::wait(installs[i]), 0, "", "");
    std::vector<std::string> argv = {fakeroot, "-i", *dirs[i] / "state", "--",
                                     "/usr/bin/stat", "-c", "%n %a %u:%g"};
    for (const std::string& line : cases[i].listed)
      argv.push_back(line.substr(0, line.find(' ')));
    listings.push_back(harness::spawn(in_fake_root(*dirs[i], argv)));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::PrintToString(cases[i].args));
    std::string expected;
    for (const std::string& line : cases[i].listed) expected += line + "\n";
    EXPECT_RUN(harness::wait(listings[i]), 0, expected, "");
  }
}
