// SPDX-License-Identifier: MIT
// -d and -D: directories made one component at a time, with their modes,
// owners and messages, from a starting directory that may be unreadable.
#include "install_runs.h"

namespace {

using namespace install_test;

const std::vector<std::string> fixture = {
    "a = A mode 0644", "f = F mode 0644",      "d/ mode 0700",
    "sg/ mode 2755",   "blocked/ mode 0555",   "e/ mode 0700",
    "e/y/ mode 0750",  "myprog = P mode 0644",
};

TEST(MakeDirectories, AncestorsGet0755OperandItsMode) {
  expect_cases(
      fixture,
      {
          ok({"-d", "n/o/p"},
             {"n/ mode 0755", "n/o/ mode 0755", "n/o/p/ mode 0755"}),
          {.args = {"-v", "-d", "n/o/p"},
           .err = "install: creating directory `n'\n"
                  "install: creating directory `n/o'\n"
                  "install: creating directory `n/o/p'\n",
           .changes = {"n/ mode 0755", "n/o/ mode 0755", "n/o/p/ mode 0755"}},
          ok({"-d", "-m", "700", "n/o"}, {"n/ mode 0755", "n/o/ mode 0700"}),
          ok({"-d", "-m", "u=rwx,g=rx", "n"}, {"n/ mode 0750"}),
          ok({"-d", "-m", "a+rX", "n"}, {"n/ mode 0555"}),
          // An existing directory gets the mode too; its ancestors keep theirs.
          ok({"-d", "d", "e/y"}, {"d/ mode 0755", "e/y/ mode 0755"}),
          ok({"-d", "-m", "2755", "n"}, {"n/ mode 2755"}),
          // Bits that -m does not mention keep their value.
          ok({"-d", "-m", "755", "sg"}, {"sg/ mode 2755"}),
          ok({"-d", "-m", "g-s", "sg"}, {"sg/ mode 0755"}),
          {.args = {"-v", "-d", "./n/../m/"},
           .err = "install: creating directory `./n'\n"
                  "install: creating directory `./n/../m/'\n",
           .changes = {"n/ mode 0755", "m/ mode 0755"}},
          ok({"-d", "n/x", "%D/abs/x", "m//y/", "%D/abs2"},
             {"n/ mode 0755", "n/x/ mode 0755", "abs/ mode 0755",
              "abs/x/ mode 0755", "m/ mode 0755", "m/y/ mode 0755",
              "abs2/ mode 0755"}),
          fails({"-d", "f"},
                "install: cannot create directory `f': File exists\n"),
          fails({"-d", "f/x", "n"},
                "install: cannot create directory `f': Not a directory\n",
                {"n/ mode 0755"}),
          only_as(ROOT,
                  ok({"-d", "-o", "2001", "-g", "2002", "-m", "750", "n", "d"},
                     {"n/ mode 0750 owner 2001:2002",
                      "d/ mode 0750 owner 2001:2002"})),
          // What cannot be made is reported with why, not with the missing
          // entry that follows.
          only_as(USER, fails({"-d", "blocked/x"},
                              "install: cannot create directory `blocked/x': "
                              "Permission denied\n")),
          only_as(USER, fails({"-d", "blocked/x/y"},
                              "install: cannot create directory `blocked/x': "
                              "Permission denied\n")),
          // Created without permissions for others, and so it stays.
          only_as(USER, fails({"-d", "-o", "0", "n"},
                              "install: cannot change owner and permissions of "
                              "`n': Operation not permitted\n",
                              {"n/ mode 0700"})),
      });
}

TEST(LeadingDirectories, MadeFirstAndLeftAsTheyWere) {
  // A component that no file system takes, for a message about any name.
  const std::string too_long(256, 'y');
  const std::string name_too_long = ": File name too long\n";
  expect_cases(
      fixture,
      {
          ok({"-D", "a", "n/o/p"},
             {"n/ mode 0755", "n/o/ mode 0755", "n/o/p = A mode 0755"}),
          ok({"-D", "a", "z"}, {"z = A mode 0755"}),
          ok({"-D", "a", "e/y/z"}, {"e/y/z = A mode 0755"}),
          {.args = {"-D", "-v", "-m", "600", "a", "n/o"},
           .out = "`a' -> `n/o'\n",
           .err = "install: creating directory `n'\n",
           .changes = {"n/ mode 0755", "n/o = A mode 0600"}},
          // The walk changes directory; a relative source is still found.
          ok({"-D", "a", "%D/abs/x/y"},
             {"abs/ mode 0755", "abs/x/ mode 0755", "abs/x/y = A mode 0755"}),
          ok({"-D", "%D/a", "%D/abs/y"},
             {"abs/ mode 0755", "abs/y = A mode 0755"}),
          // Without -T the last operand is looked up first.
          fails({"-D", "a", "f/z"},
                "install: accessing `f/z': Not a directory\n"),
          fails({"-D", "-T", "a", "f/z"},
                "install: cannot create directory f: Not a directory\n"),
          only_as(USER, fails({"-D", "a", "blocked/x/y"},
                              "install: cannot create directory blocked/x: "
                              "Permission denied\n")),
          // Unquoted, but what is not printable is escaped; a backslash
          // too, so that an escape cannot be told from the name itself.
          fails({"-D", "-T", "a", "x\ny\033[7m\t" + too_long + "/z"},
                "install: cannot create directory x\\ny\\033[7m\\t" + too_long +
                    name_too_long),
          fails({"-D", "-T", "a", "it's `odd' @" + too_long + "/z"},
                "install: cannot create directory it's `odd' @" + too_long +
                    name_too_long),
          fails({"-D", "-T", "a", "back\\slash" + too_long + "/z"},
                "install: cannot create directory back\\\\slash" + too_long +
                    name_too_long),
          // The README's example, below the test's directory.
          only_as(ROOT, ok({"-D", "-m", "0755", "-o", "root", "-g", "root",
                            "myprog", "%D/usr/local/bin/myprog"},
                           {"usr/ mode 0755", "usr/local/ mode 0755",
                            "usr/local/bin/ mode 0755",
                            "usr/local/bin/myprog = P mode 0755"})),
          only_as(USER,
                  fails({"-D", "-m", "0755", "-o", "root", "-g", "root",
                         "myprog", "%D/usr/local/bin/myprog"},
                        "install: cannot change ownership of "
                        "`%D/usr/local/bin/myprog': Operation not permitted\n",
                        {"usr/ mode 0755", "usr/local/ mode 0755",
                         "usr/local/bin/ mode 0755"})),
      });
}

// The starting directory can be searched but not read, so it cannot be
// reopened to come back to: a child does the walking, also when the caller
// left SIGCHLD ignored. Root can read any directory; only an ordinary user
// meets this.
TEST(UnreadableStart, AChildWalksEveryOperandIsDone) {
  const std::vector<std::string> with_start = {
      "a = A mode 0644", "f = F mode 0644", "start/ mode 0311"};
  install_test::install_case cases[] = {
      ok({"-d", "n/o", "m/p"}, {"start/n/ mode 0755", "start/n/o/ mode 0755",
                                "start/m/ mode 0755", "start/m/p/ mode 0755"}),
      {.args = {"-v", "-d", "n/o", "m"},
       .err = "install: creating directory `n'\n"
              "install: creating directory `n/o'\n"
              "install: creating directory `m'\n",
       .changes = {"start/n/ mode 0755", "start/n/o/ mode 0755",
                   "start/m/ mode 0755"}},
      fails({"-d", "../f/x", "m/p"},
            "install: cannot create directory `../f': Not a directory\n",
            {"start/m/ mode 0755", "start/m/p/ mode 0755"}),
      ok({"-D", "../a", "n/o"},
         {"start/n/ mode 0755", "start/n/o = A mode 0755"}),
      fails({"-D", "-T", "../a", "../f/o"},
            "install: cannot create directory ../f: Not a directory\n"),
  };
  std::vector<install_test::install_case> all;
  for (install_test::install_case& c : cases) {
    c.only = {USER};
    c.cwd = "start";
    all.push_back(c);
    c.env = install_test::starting_with("sigchld_ignored");
    c.note = "SIGCHLD ignored";
    all.push_back(c);
  }
  // When no child can be made, the first walk stays in the process, which
  // then cannot come back for the next relative name.
  all.push_back({.args = {"-d", "n/o", "m/p"},
                 .status = 1,
                 .err = "install: cannot create directory `m/p': Resource "
                        "temporarily unavailable\n",
                 .changes = {"start/n/ mode 0755", "start/n/o/ mode 0755"},
                 .env = install_test::starting_with("no_processes"),
                 .only = {USER},
                 .cwd = "start"});
  // A child killed in the middle of its walk (by a signal that install
  // itself ignores) has not made its directories: the operand fails, though
  // nothing could report why, and the next one is still made; -D installs
  // nothing.
  for (install_test::install_case c : {
           install_test::install_case{.args = {"-d", "n/o", "m"},
          .changes = {"start/n/ mode 0755", "start/m/ mode 0755"}},
           install_test::install_case{.args = {"-D", "../a", "n/o/p"},
           .changes = {"start/n/ mode 0755"}},
       }) {
    c.status = 1;
    c.env = install_test::starting_with("child_aborts_in_mkdir");
    c.only = {USER};
    c.cwd = "start";
    c.note = "the child aborts in mkdir, SIGABRT ignored";
    all.push_back(c);
  }
  expect_cases(with_start, all);
}

}  // namespace
