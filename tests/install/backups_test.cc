// SPDX-License-Identifier: MIT
// Backups of replaced files: every method, as -b, --backup=CONTROL, -S and
// the environment choose it, and the old file put back when the copy fails.
#include <unistd.h>

#include "install_runs.h"

namespace {

using namespace install_test;

const std::vector<std::string> fixture = {
    "a = new mode 0644",          "b = old mode 0644",
    "c = oldc mode 0644",         "c.~1~ = c1 mode 0644",
    "c.~9~ = c9 mode 0644",       "d = D mode 0644",
    "d~ = Dt mode 0644",          "dir/ mode 0755",
    "dir/a = olda mode 0600",     "other/ mode 0755",
    "other/a = othera mode 0644",
};

const std::string installed_b = "b = new mode 0755";
const std::string installed_c = "c = new mode 0755";

TEST(Backups, EveryMethodAndHowItIsChosen) {
  expect_cases(
      fixture,
      {
          ok({"-b", "a", "b"}, {installed_b, "b~ = old mode 0644"}),
          ok({"--backup", "a", "b"}, {installed_b, "b~ = old mode 0644"}),
          ok({"--backup=", "a", "b"}, {installed_b, "b~ = old mode 0644"}),
          ok({"--backup=numbered", "a", "b"},
             {installed_b, "b.~1~ = old mode 0644"}),
          ok({"--backup=t", "a", "c"},
             {installed_c, "c.~10~ = oldc mode 0644"}),
          ok({"--backup=existing", "a", "c"},
             {installed_c, "c.~10~ = oldc mode 0644"}),
          ok({"--backup=ex", "a", "c"},
             {installed_c, "c.~10~ = oldc mode 0644"}),
          ok({"--backup=nil", "a", "b"}, {installed_b, "b~ = old mode 0644"}),
          ok({"--backup=simple", "a", "c"},
             {installed_c, "c~ = oldc mode 0644"}),
          ok({"--backup=never", "a", "b"}, {installed_b, "b~ = old mode 0644"}),
          ok({"--backup=none", "a", "b"}, {installed_b}),
          ok({"--backup=off", "a", "b"}, {installed_b}),
          ok({"-S", ".bak", "a", "b"}, {installed_b, "b.bak = old mode 0644"}),
          // The suffix names simple backups only.
          ok({"--suffix=.bak", "--backup=numbered", "a", "b"},
             {installed_b, "b.~1~ = old mode 0644"}),
          ok({"-b", "-S", ".bak", "a", "c"},
             {installed_c, "c.~10~ = oldc mode 0644"}),
          // The environment's suffix never asks for backups by itself.
          ok({"a", "b"}, {installed_b}, {"SIMPLE_BACKUP_SUFFIX=.old"}),
          ok({"-b", "a", "b"}, {installed_b, "b.old = old mode 0644"},
             {"SIMPLE_BACKUP_SUFFIX=.old"}),
          ok({"-S", ".bak", "a", "b"}, {installed_b, "b.bak = old mode 0644"},
             {"SIMPLE_BACKUP_SUFFIX=.old"}),
          ok({"-b", "a", "b"}, {installed_b, "b.~1~ = old mode 0644"},
             {"VERSION_CONTROL=numbered"}),
          ok({"--backup=", "a", "b"}, {installed_b, "b.~1~ = old mode 0644"},
             {"VERSION_CONTROL=t"}),
          ok({"--backup=simple", "a", "b"}, {installed_b, "b~ = old mode 0644"},
             {"VERSION_CONTROL=numbered"}),
          ok({"-b", "a", "b"}, {installed_b}, {"VERSION_CONTROL=none"}),
          // A later -b keeps an earlier method.
          ok({"--backup=never", "-b", "a", "b"},
             {installed_b, "b~ = old mode 0644"}, {"VERSION_CONTROL=numbered"}),
          {.args = {"-b", "-v", "a", "b"},
           .out = "`a' -> `b' (backup: `b~')\n",
           .changes = {installed_b, "b~ = old mode 0644"}},
          ok({"-b", "a", "dir"},
             {"dir/a = new mode 0755", "dir/a~ = olda mode 0600"}),
          ok({"-b", "a", "missing"}, {"missing = new mode 0755"}),
          fails({"-b", "d~", "d"},
                "install: backing up `d' would destroy source;  `d~' not "
                "copied\n"),
      });
}

// Two sources of one name into one directory: the second would replace
// what this run has just made, unless each gets a number.
TEST(Backups, JustCreatedReplacedOnlyWithNumbers) {
  expect_cases(fixture,
               {
                   fails({"a", "other/a", "dir"},
                         "install: will not overwrite just-created "
                         "`dir/a' with `other/a'\n",
                         {"dir/a = new mode 0755"}),
                   fails({"-b", "a", "other/a", "dir"},
                         "install: will not overwrite just-created "
                         "`dir/a' with `other/a'\n",
                         {"dir/a = new mode 0755", "dir/a~ = olda mode 0600"}),
                   ok({"--backup=numbered", "a", "other/a", "dir"},
                      {"dir/a = othera mode 0755", "dir/a.~1~ = olda mode 0600",
                       "dir/a.~2~ = new mode 0755"}),
               });
}

// The rename to the backup name replaces that name's own entry only: a
// second link of the source there loses nothing, while the file that the
// source's link leads to would be the source itself.
TEST(Backups, RefusedOnlyWhereTheSourceWouldGo) {
  expect_cases(
      {"s = src mode 0644", "f = old mode 0644", "g~ = target mode 0644",
       "ls -> g~", "g = oldg mode 0644"},
      {
          ok({"-b", "s", "f"}, {"f = src mode 0755", "f~ = old mode 0644"}),
          fails({"-b", "ls", "g"},
                "install: backing up `g' would destroy source;  `ls' not "
                "copied\n",
                {"f~ = src mode 0644 links#1", "s = src mode 0644 links#1"}),
      },
      // f~ is a second link of s.
      [](const std::string& dir) {
        ASSERT_EQ(link((dir + "/s").c_str(), (dir + "/f~").c_str()), 0);
      });
}

// A name so long that its numbered backup name must be cut to the simple
// form: that backup is made once, and never replaced by a later one.
TEST(Backups, ANumberedBackupCutShortReplacesNothing) {
  const std::string n(252, 'n');
  {
    harness::temp_dir probe;
    if (pathconf(probe.path().c_str(), _PC_NAME_MAX) != 255)
      GTEST_SKIP() << "the temporary file system does not allow 255-byte "
                      "names exactly";
  }
  expect_cases({"src = v2 mode 0644", n + " = v1 mode 0644"},
               {ok({"--backup=numbered", "src", n},
                   {n + " = v2 mode 0755", n + "~ = v1 mode 0644"})});
  expect_cases(
      {"src = v3 mode 0644", n + " = v2 mode 0644", n + "~ = v1 mode 0644"},
      {fails({"--backup=numbered", "src", n},
             "install: cannot backup `" + n + "': File exists\n")});
}

// Only an ordinary user meets a source that cannot be read. The old file
// never left its name, and no line claims a backup that did not stay.
TEST(Backups, UntouchedWhenTheCopyFails) {
  std::vector<std::string> with_unreadable = fixture;
  with_unreadable.push_back("u = U mode 0000");
  expect_cases(
      with_unreadable,
      {
          {.args = {"-b", "-v", "u", "b"},
           .status = 1,
           .out = "",
           .err = "install: cannot open `u' for reading: Permission denied\n",
           .only = {runner::USER}},
      });
}

}  // namespace
