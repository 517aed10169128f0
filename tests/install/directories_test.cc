// SPDX-License-Identifier: MIT
// -d and -D: directories made one component at a time, with their modes,
// owners and messages, from a starting directory that may be unreadable.
#include "install_runs.h"

namespace {

using install_test::expect_cases;
using install_test::fails;
using install_test::ok;
using install_test::only_as;
using install_test::runner;

constexpr runner ROOT = runner::ROOT;
constexpr runner USER = runner::USER;

const std::vector<std::string> fixture = {
    "f a 0644 A",     "f f 0644 F", "d d 0700",   "d sg 2755",
    "d blocked 0555", "d e 0700",   "d e/y 0750", "f myprog 0644 P",
};

TEST(MakeDirectories, AncestorsGet0755AndTheOperandItsMode) {
  expect_cases(
      fixture,
      {
          ok({"-d", "n/o/p"}, {"d n 0755", "d n/o 0755", "d n/o/p 0755"}),
          {.args = {"-v", "-d", "n/o/p"},
           .err = "install: creating directory `n'\n"
                  "install: creating directory `n/o'\n"
                  "install: creating directory `n/o/p'\n",
           .changes = {"d n 0755", "d n/o 0755", "d n/o/p 0755"}},
          ok({"-d", "-m", "700", "n/o"}, {"d n 0755", "d n/o 0700"}),
          ok({"-d", "-m", "u=rwx,g=rx", "n"}, {"d n 0750"}),
          ok({"-d", "-m", "a+rX", "n"}, {"d n 0555"}),
          // An existing directory gets the mode too; its ancestors keep theirs.
          ok({"-d", "d", "e/y"}, {"d d 0755", "d e/y 0755"}),
          ok({"-d", "-m", "2755", "n"}, {"d n 2755"}),
          // Bits that -m does not mention keep their value.
          ok({"-d", "-m", "755", "sg"}, {"d sg 2755"}),
          ok({"-d", "-m", "g-s", "sg"}, {"d sg 0755"}),
          {.args = {"-v", "-d", "./n/../m/"},
           .err = "install: creating directory `./n'\n"
                  "install: creating directory `./n/../m/'\n",
           .changes = {"d n 0755", "d m 0755"}},
          ok({"-d", "n/x", "%D/abs/x", "m//y/", "%D/abs2"},
             {"d n 0755", "d n/x 0755", "d abs 0755", "d abs/x 0755",
              "d m 0755", "d m/y 0755", "d abs2 0755"}),
          fails({"-d", "f"},
                "install: cannot create directory `f': File exists\n"),
          fails({"-d", "f/x", "n"},
                "install: cannot create directory `f': Not a directory\n",
                {"d n 0755"}),
          only_as(ROOT,
                  ok({"-d", "-o", "2001", "-g", "2002", "-m", "750", "n", "d"},
                     {"d n 0750 2001:2002", "d d 0750 2001:2002"})),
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
                              {"d n 0700"})),
      });
}

TEST(LeadingDirectories, MadeBeforeTheFileAndLeftAsTheyWere) {
  // A component that no file system takes, for a message about any name.
  const std::string too_long(256, 'y');
  const std::string name_too_long = ": File name too long\n";
  expect_cases(
      fixture,
      {
          ok({"-D", "a", "n/o/p"},
             {"d n 0755", "d n/o 0755", "f n/o/p 0755 A"}),
          ok({"-D", "a", "z"}, {"f z 0755 A"}),
          ok({"-D", "a", "e/y/z"}, {"f e/y/z 0755 A"}),
          {.args = {"-D", "-v", "-m", "600", "a", "n/o"},
           .out = "`a' -> `n/o'\n",
           .err = "install: creating directory `n'\n",
           .changes = {"d n 0755", "f n/o 0600 A"}},
          // The walk changes directory; a relative source is still found.
          ok({"-D", "a", "%D/abs/x/y"},
             {"d abs 0755", "d abs/x 0755", "f abs/x/y 0755 A"}),
          ok({"-D", "%D/a", "%D/abs/y"}, {"d abs 0755", "f abs/y 0755 A"}),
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
                "install: cannot create directory x\\ny\\033[7m\\t" +
                    too_long + name_too_long),
          fails({"-D", "-T", "a", "it's `odd' @" + too_long + "/z"},
                "install: cannot create directory it's `odd' @" + too_long +
                    name_too_long),
          fails({"-D", "-T", "a", "back\\slash" + too_long + "/z"},
                "install: cannot create directory back\\\\slash" +
                    too_long + name_too_long),
          // The README's example, below the test's directory.
          only_as(ROOT,
                  ok({"-D", "-m", "0755", "-o", "root", "-g", "root", "myprog",
                      "%D/usr/local/bin/myprog"},
                     {"d usr 0755", "d usr/local 0755", "d usr/local/bin 0755",
                      "f usr/local/bin/myprog 0755 P"})),
          only_as(
              USER,
              fails({"-D", "-m", "0755", "-o", "root", "-g", "root", "myprog",
                     "%D/usr/local/bin/myprog"},
                    "install: cannot change ownership of "
                    "`%D/usr/local/bin/myprog': Operation not permitted\n",
                    {"d usr 0755", "d usr/local 0755",
                     "d usr/local/bin 0755"})),
      });
}

// The starting directory can be searched but not read, so it cannot be
// reopened to come back to: a child does the walking, also when the caller
// left SIGCHLD ignored. Root can read any directory; only an ordinary user
// meets this.
TEST(UnreadableStartingDirectory, AChildWalksAndEveryOperandIsDone) {
  const std::vector<std::string> with_start = {"f a 0644 A", "f f 0644 F",
                                               "d start 0311"};
  install_test::install_case cases[] = {
      ok({"-d", "n/o", "m/p"}, {"d start/n 0755", "d start/n/o 0755",
                                "d start/m 0755", "d start/m/p 0755"}),
      {.args = {"-v", "-d", "n/o", "m"},
       .err = "install: creating directory `n'\n"
              "install: creating directory `n/o'\n"
              "install: creating directory `m'\n",
       .changes = {"d start/n 0755", "d start/n/o 0755", "d start/m 0755"}},
      fails({"-d", "../f/x", "m/p"},
            "install: cannot create directory `../f': Not a directory\n",
            {"d start/m 0755", "d start/m/p 0755"}),
      ok({"-D", "../a", "n/o"}, {"d start/n 0755", "f start/n/o 0755 A"}),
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
                 .changes = {"d start/n 0755", "d start/n/o 0755"},
                 .env = install_test::starting_with("no_processes"),
                 .only = {USER},
                 .cwd = "start"});
  // A child killed in the middle of its walk (by a signal that install
  // itself ignores) has not made its directories: the operand fails, though
  // nothing could report why, and the next one is still made; -D installs
  // nothing.
  for (install_test::install_case c : {
           install_test::install_case{
               .args = {"-d", "n/o", "m"},
               .changes = {"d start/n 0755", "d start/m 0755"}},
           install_test::install_case{.args = {"-D", "../a", "n/o/p"},
                                      .changes = {"d start/n 0755"}},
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
