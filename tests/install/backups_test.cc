// SPDX-License-Identifier: MIT
// Backups of replaced files: every method, as -b, --backup=CONTROL, -S and
// the environment choose it, and the old file put back when the copy fails.
#include <unistd.h>

#include "install_runs.h"

namespace {

using install_test::expect_cases;
using install_test::fails;
using install_test::ok;
using install_test::only_as;
using install_test::runner;

const std::vector<std::string> fixture = {
    "f a 0644 new",          "f b 0644 old",
    "f c 0644 oldc",         "f c.~1~ 0644 c1",
    "f c.~9~ 0644 c9",       "f d 0644 D",
    "f d~ 0644 Dt",          "d dir 0755",
    "f dir/a 0600 olda",     "d other 0755",
    "f other/a 0644 othera",
};

const std::string installed_b = "f b 0755 new";
const std::string installed_c = "f c 0755 new";

TEST(Backups, EveryMethodAndHowItIsChosen) {
  expect_cases(
      fixture,
      {
          ok({"-b", "a", "b"}, {installed_b, "f b~ 0644 old"}),
          ok({"--backup", "a", "b"}, {installed_b, "f b~ 0644 old"}),
          ok({"--backup=", "a", "b"}, {installed_b, "f b~ 0644 old"}),
          ok({"--backup=numbered", "a", "b"},
             {installed_b, "f b.~1~ 0644 old"}),
          ok({"--backup=t", "a", "c"}, {installed_c, "f c.~10~ 0644 oldc"}),
          ok({"--backup=existing", "a", "c"},
             {installed_c, "f c.~10~ 0644 oldc"}),
          ok({"--backup=ex", "a", "c"}, {installed_c, "f c.~10~ 0644 oldc"}),
          ok({"--backup=nil", "a", "b"}, {installed_b, "f b~ 0644 old"}),
          ok({"--backup=simple", "a", "c"}, {installed_c, "f c~ 0644 oldc"}),
          ok({"--backup=never", "a", "b"}, {installed_b, "f b~ 0644 old"}),
          ok({"--backup=none", "a", "b"}, {installed_b}),
          ok({"--backup=off", "a", "b"}, {installed_b}),
          ok({"-S", ".bak", "a", "b"}, {installed_b, "f b.bak 0644 old"}),
          // The suffix names simple backups only.
          ok({"--suffix=.bak", "--backup=numbered", "a", "b"},
             {installed_b, "f b.~1~ 0644 old"}),
          ok({"-b", "-S", ".bak", "a", "c"},
             {installed_c, "f c.~10~ 0644 oldc"}),
          // The environment's suffix never asks for backups by itself.
          ok({"a", "b"}, {installed_b}, {"SIMPLE_BACKUP_SUFFIX=.old"}),
          ok({"-b", "a", "b"}, {installed_b, "f b.old 0644 old"},
             {"SIMPLE_BACKUP_SUFFIX=.old"}),
          ok({"-S", ".bak", "a", "b"}, {installed_b, "f b.bak 0644 old"},
             {"SIMPLE_BACKUP_SUFFIX=.old"}),
          ok({"-b", "a", "b"}, {installed_b, "f b.~1~ 0644 old"},
             {"VERSION_CONTROL=numbered"}),
          ok({"--backup=", "a", "b"}, {installed_b, "f b.~1~ 0644 old"},
             {"VERSION_CONTROL=t"}),
          ok({"--backup=simple", "a", "b"}, {installed_b, "f b~ 0644 old"},
             {"VERSION_CONTROL=numbered"}),
          ok({"-b", "a", "b"}, {installed_b}, {"VERSION_CONTROL=none"}),
          // A later -b keeps an earlier method.
          ok({"--backup=never", "-b", "a", "b"}, {installed_b, "f b~ 0644 old"},
             {"VERSION_CONTROL=numbered"}),
          {.args = {"-b", "-v", "a", "b"},
           .out = "`a' -> `b' (backup: `b~')\n",
           .changes = {installed_b, "f b~ 0644 old"}},
          ok({"-b", "a", "dir"}, {"f dir/a 0755 new", "f dir/a~ 0600 olda"}),
          ok({"-b", "a", "missing"}, {"f missing 0755 new"}),
          fails({"-b", "d~", "d"},
                "install: backing up `d' would destroy source;  `d~' not "
                "copied\n"),
      });
}

// Two sources of one name into one directory: the second would replace
// what this run has just made, unless each gets a number.
TEST(Backups, WhatThisRunMadeIsReplacedOnlyUnderNumbers) {
  expect_cases(fixture, {
                            fails({"a", "other/a", "dir"},
                                  "install: will not overwrite just-created "
                                  "`dir/a' with `other/a'\n",
                                  {"f dir/a 0755 new"}),
                            fails({"-b", "a", "other/a", "dir"},
                                  "install: will not overwrite just-created "
                                  "`dir/a' with `other/a'\n",
                                  {"f dir/a 0755 new", "f dir/a~ 0600 olda"}),
                            ok({"--backup=numbered", "a", "other/a", "dir"},
                               {"f dir/a 0755 othera", "f dir/a.~1~ 0600 olda",
                                "f dir/a.~2~ 0755 new"}),
                        });
}

// The rename to the backup name replaces that name's own entry only: a
// second link of the source there loses nothing, while the file that the
// source's link leads to would be the source itself.
TEST(Backups, RefusedOnlyWhereTheSourceWouldGo) {
  expect_cases(
      {"f s 0644 src", "f f 0644 old", "f g~ 0644 target", "l ls g~",
       "f g 0644 oldg"},
      {
          ok({"-b", "s", "f"}, {"f f 0755 src", "f f~ 0644 old"}),
          fails({"-b", "ls", "g"},
                "install: backing up `g' would destroy source;  `ls' not "
                "copied\n",
                {"f f~ 0644 src"}),
      },
      // The listing shows the second link as a file of its own.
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
  expect_cases({"f src 0644 v2", "f " + n + " 0644 v1"},
               {ok({"--backup=numbered", "src", n},
                   {"f " + n + " 0755 v2", "f " + n + "~ 0644 v1"})});
  expect_cases({"f src 0644 v3", "f " + n + " 0644 v2", "f " + n + "~ 0644 v1"},
               {fails({"--backup=numbered", "src", n},
                      "install: cannot backup `" + n + "': File exists\n")});
}

// Only an ordinary user meets a source that cannot be read. The old file
// never left its name, and no line claims a backup that did not stay.
TEST(Backups, UntouchedWhenTheCopyFails) {
  std::vector<std::string> with_unreadable = fixture;
  with_unreadable.push_back("f u 0000 U");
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
