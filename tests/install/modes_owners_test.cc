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

// Everybody may do everything, and a named user besides.
bool give_default_list(const std::string& dir) {
  acl_t acl = acl_from_text("u::rwx,g::rwx,o::rwx,u:4321:rwx,m::rwx");
  if (!acl) return false;
  const bool ok = acl_set_file(dir.c_str(), ACL_TYPE_DEFAULT, acl) == 0;
  acl_free(acl);
  return ok;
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
