// SPDX-License-Identifier: MIT
// Where install stages its copies: the private directory that it makes in
// the destination's directory, strip working inside it, the leftovers of
// killed installs that a later one removes (and what it leaves alone), and
// the links on the way to the destination's directory that it follows.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "install_runs.h"

namespace {

using namespace install_test;

// A strip that reports where it runs and on what, and writes a file of its
// own beside its operand, as some do.
const std::string reporting_strip =
    "{ pwd; ls -a; printf '%s\\n' \"$1\"; } > \"${0%/*}/../strip.log\"\n"
    "ls -ld . | cut -c1-10 >> \"${0%/*}/../strip.log\"\n"
    ": > \"$1.map\"\n";

TEST(Staging, StripWorksInAPrivateDirectoryOnTheLastComponent) {
  for (runner who : runners()) {
    SCOPED_TRACE(name_of(who));
    harness::temp_dir dir;
    make_fixture(dir.path(), {"a = A mode 0644", "d/ mode 0755", "bin/ mode 0755"},
                 who);
    ASSERT_TRUE(write_stand_in(dir / "bin", reporting_strip));
    ASSERT_TRUE(give_tree(dir.path(), who));
    harness::run_spec spec = install_spec(dir.path(), {"-s", "a", "d/prog"}, who);
    spec.env = {path_first(dir / "bin"), "LC_ALL=C"};
    EXPECT_RUN(harness::run(spec), 0, "", "");
    // The working directory, what it holds, the operand, its mode.
    const std::string log = harness::read_file(dir / "strip.log");
    const std::string cwd = log.substr(0, log.find('\n'));
    const std::string base = cwd.substr(cwd.rfind('/') + 1);
    EXPECT_EQ(cwd.substr(0, cwd.rfind('/')), dir / "d");
    EXPECT_TRUE(base.starts_with(".install-staging.") &&
                base.size() == sizeof ".install-staging." - 1 + 6)
        << base;
    EXPECT_EQ(log.substr(log.find('\n') + 1), ".\n..\nprog\nprog\ndrwx------\n");
    // The copy took its name; the file strip wrote beside it went with the
    // private directory.
    EXPECT_EQ(harness::list_tree(dir / "d", uid_of(who), gid_of(who)),
              "prog = A mode 0755\n");
  }
}

// The remains of a killed install (its private directory: our user's,
// mode 0700, no process holding its lock) go with the next install that
// stages in that directory; anything else of a like name stays.
TEST(Staging, ALeftoverOfOursGoesAndNothingElse) {
  const std::vector<std::string> kept = {
      "d/.install-staging.BBBBBB/ mode 0755",
      "d/.install-staging.CCCCCC = a file mode 0700",
      "d/.install-staging.EEEEEE/ mode 0700",
      "d/.install-staging.toolong/ mode 0700",
      "d/.install-staging.FFFFFF -> elsewhere",
  };
  for (runner who : runners()) {
    SCOPED_TRACE(name_of(who));
    harness::temp_dir dir;
    std::vector<std::string> fixture = {
        "a = A mode 0644", "c = C mode 0644", "d/ mode 0755",
        "d/.install-staging.AAAAAA/ mode 0700",
        "d/.install-staging.AAAAAA/a = staged mode 0600",
        "d/.install-staging.AAAAAA/a.tmp/ mode 0755"};
    std::vector<std::string> stays = kept;
    // Another user's, where the test can make one.
    if (harness::is_root())
      stays.push_back(std::string("d/.install-staging.GGGGGG/ mode 0700 owner ") +
                      (who == ROOT ? "65534:0" : "0:0"));
    fixture.insert(fixture.end(), stays.begin(), stays.end());
    make_fixture(dir.path(), fixture, who);
    // Held, as a running install holds its own.
    const int held = open((dir / "d/.install-staging.EEEEEE").c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0) << strerror(errno);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_RUN(harness::run(install_spec(dir.path(), {"a", "c", "d"}, who)), 0, "", "");
    close(held);
    std::vector<std::string> after = {"a = A mode 0644", "c = C mode 0644",
                                      "d/ mode 0755", "d/a = A mode 0755",
                                      "d/c = C mode 0755"};
    after.insert(after.end(), stays.begin(), stays.end());
    EXPECT_EQ(harness::list_tree(dir.path(), uid_of(who), gid_of(who)),
              harness::listing_of(after));
  }
}

// A symbolic link on the way to the destination's directory is followed
// when the super-user or the user running install owns it; another user's
// is not, since that user could point it at a directory of ours at any
// moment.
TEST(Staging, ALinkOnTheWayIsFollowedOnlyWhenTrusted) {
  SKIP_UNLESS_ROOT();
  const std::string refused = ": Permission denied\n";
  expect_cases(
      {"a = A mode 0644", "real/ mode 0755", "own_link -> real",
       "other_link -> real owner 1234:1234"},
      {
          ok({"a", "own_link/x"}, {"real/x = A mode 0755"}),
          ok({"-s", "--strip-program=true", "a", "own_link/x"},
             {"real/x = A mode 0755"}),
          fails({"a", "other_link/x"},
                "install: cannot create regular file `other_link/x'" + refused),
          fails({"-t", "other_link", "a"},
                "install: cannot create regular file `other_link/a'" + refused),
      });
  // The super-user's links, for an ordinary user; another's one step on.
  expect_cases(
      {"a = A mode 0644", "real/ mode 0755", "root_link -> real owner 0:0",
       "other_link -> real owner 1234:1234", "deeper -> other_link owner 0:0"},
      {
          only_as(USER, ok({"a", "root_link/x"}, {"real/x = A mode 0755"})),
          only_as(USER, fails({"a", "deeper/x"},
                              "install: cannot create regular file `deeper/x'" +
                                  refused)),
      });
}

}  // namespace
