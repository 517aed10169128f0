// SPDX-License-Identifier: MIT
// The four forms, and every check of the command line in the order in which
// the program makes them: a command line with several faults reports the one
// that comes first, and nothing is installed.
#include "install_runs.h"

namespace {

using namespace install_test;

// Each test here is a table: a row gives the arguments, the expected streams and the entries that
// differ from this fixture once the run ends. The start-up rows stop with an error before anything
// is copied, so they list no changes, while the rows for the forms name every file that appears or
// is rewritten. The sources are mode 0644, so a copy made with the default 0755 cannot be mistaken
// for one that kept its source's mode. The entries also supply an existing destination, a
// directory, a link to that directory, and a plain file to be wrongly used as a directory.
const std::vector<std::string> fixture = {
    "a = A mode 0644", "b = B mode 0644",    "dir/ mode 0755",
    "dirlink -> dir",  "file = F mode 0644",
};

// Ends with the hint to try --help, as do the messages about extra operands and bad options.
// Messages about a target that cannot be used, a bad mode or an unknown user come without it.
const std::string missing_operand =
    "install: missing file operand\n" + try_help;
// Expected whichever of -d and -s comes first, and without the --help hint. It also wins over two
// other faults: a command line with no operands, and -t given together with -d.
const std::string no_strip =
    "install: the strip option may not be used when installing a directory\n";
// Follows the line that names the bad backup method and comes before the --help hint. Words on one
// line select the same method. The argument n is ambiguous because it begins none, never, nil and
// numbered, which stand for different methods.
const std::string methods =
    "Valid arguments are:\n  - `none', `off'\n  - `simple', `never'\n"
    "  - `existing', `nil'\n  - `numbered', `t'\n";

TEST(StartUp, EachFaultIsReportedInTurn) {
  // Rows with two faults pin the order, so moving a check in the program shows up here. With -m
  // foo and no operands the count is reported; add a and b and the mode is. With -t missing -t dir
  // the failed lookup of the first directory is reported, because it happens before the second -t
  // is seen; with -t dir twice the first lookup succeeds and the repetition is the fault. An extra
  // operand is the first one past two, so a b c names c, also under -d -T.
  expect_cases(
      fixture,
      {
          fails({}, missing_operand),
          fails({"-d"}, missing_operand),
          fails({"-t", "dir"}, missing_operand),
          // The count comes before -T with -t, the mode and the owner.
          fails({"-T", "-t", "dir"}, missing_operand),
          fails({"-m", "foo"}, missing_operand),
          fails({"-o", "fbk-nosuch"}, missing_operand),
          fails({"a"}, "install: missing destination file operand after `a'\n" +
                           try_help),
          fails({"-T", "a", "b", "c"},
                "install: extra operand `c'\n" + try_help),
          fails({"-d", "-T", "x", "y", "z"},
                "install: extra operand `z'\n" + try_help),
          fails({"-T", "-t", "dir", "a"},
                "install: Cannot combine --target-directory (-t) and "
                "--no-target-directory (-T)\n"),
          fails({"a", "b", "file"},
                "install: target `file' is not a directory\n"),
          fails({"a", "b", "missing"},
                "install: target `missing' is not a directory\n"),
          fails({"a", "nothere/"},
                "install: target `nothere/' is not a directory: No such file "
                "or directory\n"),
          fails({"a", "file/"},
                "install: accessing `file/': Not a directory\n"),
          // -t is checked as soon as it is read.
          fails({"-t", "missing", "a"},
                "install: accessing `missing': No such file or directory\n"),
          fails({"-t", "file", "a"},
                "install: target `file' is not a directory\n"),
          fails({"-t", "dir", "-t", "dir", "a"},
                "install: multiple target directories specified\n"),
          fails({"-t", "missing", "-t", "dir", "a"},
                "install: accessing `missing': No such file or directory\n"),
          fails({"-d", "-t", "missing", "x"},
                "install: accessing `missing': No such file or directory\n"),
          fails({"-d", "-s", "x"}, no_strip),
          fails({"-s", "-d", "x"}, no_strip),
          fails({"-d", "-s"}, no_strip),
          fails({"-d", "-s", "-t", "dir", "x"}, no_strip),
          fails({"-d", "-t", "dir", "x"},
                "install: target directory not allowed when installing a "
                "directory\n"),
          // The backup method comes before the operands.
          fails({"--backup=bogus", "-m", "foo"},
                "install: invalid argument `bogus' for `backup type'\n" +
                    methods + try_help),
          fails({"--backup=n", "a", "b"},
                "install: ambiguous argument `n' for `backup type'\n" +
                    methods + try_help),
          fails({"-b", "a", "b"},
                "install: invalid argument `bogus' for `$VERSION_CONTROL'\n" +
                    methods + try_help,
                {}, {"VERSION_CONTROL=bogus"}),
          fails({"-m", "foo", "a", "b"}, "install: invalid mode `foo'\n"),
          fails({"-m", "foo", "-o", "fbk-nosuch", "a", "b"},
                "install: invalid mode `foo'\n"),
          fails({"-o", "fbk-nosuch", "-g", "fbk-nosuch", "a", "b"},
                "install: invalid user `fbk-nosuch'\n"),
          fails({"--bogus", "a", "b"},
                "install: unrecognized option '--bogus'\n" + try_help),
          fails({"-x", "a", "b"},
                "install: invalid option -- 'x'\n" + try_help),
          fails({"a", "b", "-m"},
                "install: option requires an argument -- 'm'\n" + try_help),
          fails({"a", "b", "--mode"},
                "install: option '--mode' requires an argument\n" + try_help),
          fails({"a", "b", "--strip-program"},
                "install: option '--strip-program' requires an argument\n" +
                    try_help),
      });
}

TEST(Forms, EachPutsTheCopiesWhereItSays) {
  // The expected paths show how the destination was understood: a copied to dirlink appears as
  // dir/a, so the link is followed and stays in place, whereas -T refuses dir instead of copying
  // into it. With -T -D the missing parent x is made at 0755 before x/y is written. In the row
  // with a missing source, that source stands between a and b, so the copy of b proves that the
  // run went on after the error, though it still ends in failure.
  expect_cases(
      fixture,
      {
          ok({"a", "b"}, {"b = A mode 0755"}),
          ok({"-c", "a", "new"}, {"new = A mode 0755"}),
          ok({"a", "dir"}, {"dir/a = A mode 0755"}),
          ok({"a", "dirlink"}, {"dir/a = A mode 0755"}),
          ok({"a", "b", "dir"}, {"dir/a = A mode 0755", "dir/b = B mode 0755"}),
          ok({"-t", "dir", "a", "b"},
             {"dir/a = A mode 0755", "dir/b = B mode 0755"}),
          {.args = {"-v", "a", "dir/"},
           .out = "`a' -> `dir/a'\n",
           .changes = {"dir/a = A mode 0755"}},
          fails(
              {"-T", "a", "dir"},
              "install: cannot overwrite directory `dir' with non-directory\n"),
          // A backup method nobody asked for is never read.
          ok({"a", "b"}, {"b = A mode 0755"}, {"VERSION_CONTROL=bogus"}),
          // Options may follow the operands; a later one wins.
          ok({"a", "b", "-m", "600"}, {"b = A mode 0600"}),
          ok({"-m", "600", "a", "b", "--mode=640"}, {"b = A mode 0640"}),
          // -D makes nothing with a target directory.
          ok({"-D", "-t", "dir", "a"}, {"dir/a = A mode 0755"}),
          ok({"-D", "a", "b", "dir"},
             {"dir/a = A mode 0755", "dir/b = B mode 0755"}),
          ok({"-T", "-D", "a", "x/y"}, {"x/ mode 0755", "x/y = A mode 0755"}),
          // A failed operand leaves the others to be installed.
          fails({"a", "missing", "b", "dir"},
                "install: cannot stat `missing': No such file or directory\n",
                {"dir/a = A mode 0755", "dir/b = B mode 0755"}),
          fails({"dir", "b"}, "install: omitting directory `dir'\n"),
          fails({"a", "a"}, "install: `a' and `a' are the same file\n"),
      });
}

const std::string help_text =
    "Usage: install [OPTION]... [-T] SOURCE DEST\n"
    "  or:  install [OPTION]... SOURCE... DIRECTORY\n"
    "  or:  install [OPTION]... -t DIRECTORY SOURCE...\n"
    "  or:  install [OPTION]... -d DIRECTORY...\n"
    "In the first three forms, copy SOURCE to DEST or multiple SOURCE(s) to\n"
    "the existing DIRECTORY, while setting permission modes and owner/group.\n"
    "In the 4th form, create all components of the given DIRECTORY(ies).\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "      --backup[=CONTROL]  make a backup of each existing destination "
    "file\n"
    "  -b                  like --backup but does not accept an argument\n"
    "  -c                  (ignored)\n"
    "  -C, --compare       compare each source with its destination, and leave\n"
    "                        a destination that already matches untouched\n"
    "  -d, --directory     treat all arguments as directory names; create all\n"
    "                        components of the specified directories\n"
    "  -D                  create all leading components of DEST except the "
    "last,\n"
    "                        then copy SOURCE to DEST\n"
    "  -g, --group=GROUP   set group ownership, instead of process' current "
    "group\n"
    "  -m, --mode=MODE     set permission mode (as in chmod), instead of "
    "rwxr-xr-x\n"
    "  -o, --owner=OWNER   set ownership (super-user only)\n"
    "  -p, --preserve-timestamps   apply access/modification times of SOURCE "
    "files\n"
    "                        to corresponding destination files\n"
    "  -s, --strip         strip symbol tables\n"
    "      --strip-program=PROGRAM  program used by -s (default: strip)\n"
    "  -S, --suffix=SUFFIX  override the usual backup suffix\n"
    "  -t, --target-directory=DIRECTORY  copy all SOURCE arguments into "
    "DIRECTORY\n"
    "  -T, --no-target-directory  treat DEST as a normal file\n"
    "  -v, --verbose       print the name of each directory as it is created\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "The backup suffix is `~', unless set with --suffix or "
    "SIMPLE_BACKUP_SUFFIX.\n"
    "The version control method may be selected via the --backup option or "
    "through\n"
    "the VERSION_CONTROL environment variable.  Here are the values:\n"
    "\n"
    "  none, off       never make backups (even if --backup is given)\n"
    "  numbered, t     make numbered backups\n"
    "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
    "  simple, never   always make simple backups\n"
    "\n"
    "Report bugs to <" BUG_REPORT_ADDRESS ">.\n";

// RELEASE_VERSION has to expand to a string literal, since it is joined to its neighbours at
// compile time. If it were "1.2", the first line would read install (Fernbrook) 1.2.
const std::string version_text =
    "install (Fernbrook) " RELEASE_VERSION
    "\n"
    "Copyright (C) 2026 The Fernbrook developers.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n"
    "See the licence that came with the sources for the full terms.\n"
    "\n"
    "Written by the Fernbrook developers.\n";

// --help and --version end the run where they stand, whatever follows.
TEST(StartUp, HelpAndVersion) {
  // On its own, -x would be an invalid option, but --help has already ended the run before it is
  // read. In the third row a and b come before --version and are still not installed. --vers is
  // the shortest abbreviation that works, because --ver also begins --verbose.
  expect_cases(fixture,
               {
                   {.args = {"--help"}, .out = help_text},
                   {.args = {"--help", "-x", "a", "b"}, .out = help_text},
                   {.args = {"a", "b", "--version"}, .out = version_text},
                   {.args = {"--vers"}, .out = version_text},
               });
}

TEST(StartUp, HelpNamesTheProgramAsInvoked) {
  harness::temp_dir dir;
  harness::run_spec spec = install_test::install_spec(
      dir.path(), {"--help"}, install_test::runner::USER);
  spec.unprivileged = false;
  // Only the name passed to the program changes, not which program is run, so nothing has to exist
  // at this path below the temporary directory. The messages must repeat it whole, with its
  // directories.
  spec.argv[0] = "./bin/inst";
  harness::run_result r = harness::run(spec);
  // The status means something only if the program exited by itself, so the test stops here
  // otherwise.
  ASSERT_TRUE(r.exited) << harness::describe(r);
  EXPECT_EQ(r.status, 0);
  // Only the two opening lines are checked, enough to see the name replaced on more than the first
  // usage line; the full text is compared in HelpAndVersion.
  EXPECT_TRUE(
      r.out.starts_with("Usage: ./bin/inst [OPTION]... [-T] SOURCE DEST\n"
                        "  or:  ./bin/inst [OPTION]... SOURCE... "
                        "DIRECTORY\n"))
      << r.out;
  // The whole argument list is replaced, so the name has to be given again; the rest of the spec
  // is reused. As -q is not an option of install, the name must appear both before the error and
  // inside the hint.
  spec.argv = {"./bin/inst", "-q"};
  EXPECT_RUN(harness::run(spec), 1, "",
             "./bin/inst: invalid option -- 'q'\n"
             "Try `./bin/inst --help' for more information.\n");
}

}  // namespace
