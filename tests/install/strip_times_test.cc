// SPDX-License-Identifier: MIT
// -s and -p: strip stand-ins (one that works, one that fails, one that is
// killed, one that puts something else in the file's place, none at all,
// one of another name for --strip-program), and the source's times, also
// when setting them fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install_runs.h"

namespace {

using namespace install_test;

// Each stand-in is in a directory of its own; a case picks one with PATH.
// The working one notes its operands in strip.log beside its own directory
// (it runs in install's private directory) and rewrites the file; so does
// one of another name, which --strip-program picks.
const std::string notes_operands =
    "printf '%s|' $# \"$@\" >> \"${0%/*}/../strip.log\"\n";

const std::vector<std::string> fixture = with_stand_ins(
    {
        "a = A mode 0644",
        "c = C mode 0644",
        "old = O mode 0644",
        "victim = V mode 0644",
        "dir/ mode 0755",
        "none/ mode 0755",
    },
    {
        {"works", notes_operands + strip_body::writes_stripped},
        {"fails", strip_body::fails},
        {"killed", strip_body::killed},
        {"to_link", "rm -f -- \"$1\" && ln -s victim \"$1\"\n"},
        {"to_dir", "rm -f -- \"$1\" && mkdir \"$1\"\n"},
        {"other",
         "printf '%s|' other $# \"$@\" >> \"${0%/*}/../strip.log\"\n"
         "printf 'by other' > \"$1\"\n",
         "fbk-strip"},
    });

const std::string works_path = path_first("%D/works");
const std::string fails_path = path_first("%D/fails");
const std::string killed_path = path_first("%D/killed");
const std::string to_link_path = path_first("%D/to_link");
const std::string to_dir_path = path_first("%D/to_dir");
const std::string none_path = "PATH=%D/none";

std::vector<std::string> with_path(const std::string& path,
                                   const std::string& state) {
  std::vector<std::string> env = install_test::starting_with(state);
  env.push_back(path);
  return env;
}

const std::string strip_failed = "install: strip failed\n";

std::string log_of(const std::string& operand) {
  return "strip.log = 1|" + operand + "| mode 0666";
}

TEST(Strip, RunOnTheCopyBeforeItsOwnerAndMode) {
  expect_cases(
      fixture,
      {
          ok({"-s", "a", "b"}, {"b = stripped mode 0755", log_of("b")},
             {works_path}),
          ok({"-s", "-m", "4755", "a", "dir"},
             {"dir/a = stripped mode 4755", log_of("a")}, {works_path}),
          // Never taken for an option or an option file.
          ok({"-s", "--", "a", "-x"},
             {"-x = stripped mode 0755", log_of("./-x")}, {works_path}),
          ok({"-s", "a", "@x"}, {"@x = stripped mode 0755", log_of("./@x")},
             {works_path}),
          {.args = {"-s", "a", "b"},
           .changes = {"b = stripped mode 0755", log_of("b")},
           .env = with_path(works_path, "sigchld_ignored"),
           .note = "SIGCHLD ignored"},
          // A failure ends the run: the old file is back in place (here:
          // there was none), the next operand is not installed, and no
          // line claims a copy that did not stay.
          fails({"-s", "-v", "a", "c", "dir"}, strip_failed, {}, {fails_path}),
          fails({"-s", "-v", "a", "old"}, strip_failed, {}, {fails_path}),
          fails({"-s", "-v", "-b", "a", "old"}, strip_failed, {},
                {killed_path}),
          fails({"-s", "-v", "a", "b"}, strip_failed, {}, {killed_path}),
          fails({"-s", "-v", "a", "b"},
                "install: cannot run strip: No such file or directory\n" +
                    strip_failed,
                {}, {none_path}),
          {.args = {"-s", "a", "b"},
           .status = 1,
           .err = "install: fork system call failed: Resource temporarily "
                  "unavailable\n",
           .env = with_path(works_path, "no_processes"),
           .only = {USER}},
      });
}

std::string other_log_of(const std::string& operand) {
  return "strip.log = other|1|" + operand + "| mode 0666";
}

// Both stand-ins lie on the search path, strip first: only the program
// that --strip-program names may run, with the argument strip would get.
const std::string both_path = path_first("%D/works:%D/other");

TEST(StripProgram, RunInsteadOfStripAndOnlyWithS) {
  expect_cases(
      fixture,
      {
          ok({"--strip-program=fbk-strip", "-s", "a", "b"},
             {"b = by other mode 0755", other_log_of("b")}, {both_path}),
          ok({"-s", "--strip-program", "fbk-strip", "a", "dir"},
             {"dir/a = by other mode 0755", other_log_of("a")},
             {both_path}),
          ok({"--strip-program=fbk-strip", "-s", "--", "a", "-x"},
             {"-x = by other mode 0755", other_log_of("./-x")}, {both_path}),
          ok({"--strip-program=fbk-strip", "-s", "a", "@x"},
             {"@x = by other mode 0755", other_log_of("./@x")}, {both_path}),
          // A name with a slash is run as it stands, without the search;
          // both it and a relative directory of the search are taken from
          // where install started, not from where strip works.
          ok({"--strip-program=other/fbk-strip", "-s", "a", "b"},
             {"b = by other mode 0755", other_log_of("b")}, {none_path}),
          ok({"--strip-program=fbk-strip", "-s", "a", "b"},
             {"b = by other mode 0755", other_log_of("b")},
             {"PATH=other:/usr/bin:/bin"}),
          // The last one given wins.
          ok({"--strip-program=fbk-nosuch", "--strip-program=fbk-strip", "-s",
              "a", "b"},
             {"b = by other mode 0755", other_log_of("b")}, {both_path}),
          ok({"--strip-program=fbk-strip", "--strip-program=strip", "-s", "a",
              "b"},
             {"b = stripped mode 0755", log_of("b")}, {both_path}),
          // The messages name the program that was run: as given, quoted.
          fails({"--strip-program=fbk-nosuch", "-s", "-v", "a", "b"},
                "install: cannot run `fbk-nosuch': No such file or "
                "directory\ninstall: `fbk-nosuch' failed\n",
                {}, {both_path}),
          fails({"--strip-program=/nonexistent/strip", "-s", "a", "b"},
                "install: cannot run `/nonexistent/strip': No such file or "
                "directory\ninstall: `/nonexistent/strip' failed\n",
                {}, {both_path}),
          fails({"--strip-program=fails/strip", "-s", "a", "b"},
                "install: `fails/strip' failed\n", {}, {none_path}),
          fails({"--strip-program=strip", "-s", "a", "b"}, strip_failed, {},
                {fails_path}),
          // Without -s it runs nothing, and -d accepts it.
          ok({"--strip-program=fbk-strip", "a", "b"}, {"b = A mode 0755"},
             {both_path}),
          ok({"--strip-program=fbk-nosuch", "-p", "a", "dir"},
             {"dir/a = A mode 0755"}, {both_path}),
          ok({"-d", "--strip-program=fbk-strip", "new"}, {"new/ mode 0755"},
             {both_path}),
          fails({"-d", "--strip-program=fbk-strip", "-s", "new"},
                "install: the strip option may not be used when installing "
                "a directory\n",
                {}, {both_path}),
      });
}

// A real program with its symbol table: the strip of binutils (not one of
// ours; it comes with the compiler) takes the table out, and true, which
// --strip-program names instead, leaves the copy as it was.
TEST(StripProgram, TrueLeavesTheSymbolsIn) {
  if (access("/usr/bin/strip", X_OK) != 0)
    GTEST_SKIP() << "needs /usr/bin/strip (binutils)";
  const std::string program =
      harness::read_file(harness::program_path("install"));
  ASSERT_NE(program.find(".symtab"), std::string::npos)
      << "the build's install has no symbol table to strip";
  struct strip_case {
    std::vector<std::string> args;
    bool kept;
  };
  for (const strip_case& c : {
           strip_case{{"--strip-program=true", "-s", "prog", "copy"}, true},
           strip_case{{"-s", "--strip-program=true", "-p", "prog", "copy"},
                      true},
           strip_case{{"-s", "prog", "copy"}, false},
       }) {
    harness::temp_dir dir;
    ASSERT_TRUE(harness::write_file(dir / "prog", program));
    harness::run_spec spec =
        install_test::install_spec(dir.path(), c.args, USER);
    spec.unprivileged = false;
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_RUN(harness::run(spec), 0, "", "");
    const std::string copy = harness::read_file(dir / "copy");
    if (c.kept)
      EXPECT_TRUE(copy == program) << "the copy differs from its source";
    else
      EXPECT_EQ(copy.find(".symtab"), std::string::npos)
          << "strip left the symbol table in";
  }
}

std::string times_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return path + ": missing\n";
  char text[128];
  snprintf(text, sizeof text, "%lld.%09ld %lld.%09ld\n",
           static_cast<long long>(st.st_atim.tv_sec), st.st_atim.tv_nsec,
           static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
  return text;
}

// strip, or whoever owns the directory, may put something else where the
// copy was: its owner, mode and times are then given to nothing, and the
// old file comes back (here: there was none, so what was put there goes).
TEST(Strip, NothingButTheCopyGetsItsOwnerModeOrTimes) {
  const std::string me = std::to_string(install_test::uid_of(USER));
  const std::string loop = ": Too many levels of symbolic links\n";
  std::vector<install_test::install_case> cases = {
      fails({"-s", "-m", "4755", "a", "b"},
            "install: cannot change permissions of `b'" + loop, {},
            {to_link_path}),
      only_as(ROOT, fails({"-s", "-o", "2001", "-m", "4755", "a", "b"},
                          "install: cannot change ownership of `b'" + loop, {},
                          {to_link_path})),
      only_as(USER, fails({"-s", "-o", me, "-m", "4755", "a", "b"},
                          "install: cannot change ownership of `b'" + loop, {},
                          {to_link_path})),
      fails({"-s", "-p", "a", "b"},
            "install: cannot set time stamps for `b'" + loop, {},
            {to_link_path}),
      fails({"-s", "a", "b"},
            "install: cannot change permissions of `b': Invalid argument\n",
            {}, {to_dir_path}),
      fails({"-s", "-m", "4755", "a", "old"},
            "install: cannot change permissions of `old'" + loop, {},
            {to_link_path}),
  };
  cases[3].inspect = [](const std::string& dir) {
    return times_of(dir + "/victim");
  };
  cases[3].inspected = "1500000000.000000000 1500000000.000000000\n";
  expect_cases(fixture, cases, [](const std::string& dir) {
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/victim").c_str(), times, 0), 0);
  });
}

const struct timespec source_times[2] = {{1600000000, 111111111},
                                         {1700000000, 123456789}};

void give_source_times(const std::string& dir) {
  for (const char* name : {"a", "c", "victim"})
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + name).c_str(), source_times, 0),
              0);
}

auto times_of_file(const std::string& name) {
  return [name](const std::string& dir) {
    std::string seen;
    for (const std::string& n : {name, std::string("victim")})
      seen += n + " " + times_of(dir + "/" + n);
    return seen;
  };
}

const std::string kept_times = "1600000000.111111111 1700000000.123456789\n";

TEST(PreserveTimes, WithNanosecondsAlsoAfterStrip) {
  std::vector<install_test::install_case> cases = {
      ok({"-p", "a", "b"}, {"b = A mode 0755"}),
      ok({"-p", "-s", "a", "b"}, {"b = stripped mode 0755", log_of("b")},
         {works_path}),
      ok({"-p", "-s", "a", "dir"},
         {"dir/a = stripped mode 0755", log_of("a")}, {works_path}),
  };
  const char* names[] = {"b", "b", "dir/a"};
  for (size_t i = 0; i < cases.size(); ++i) {
    cases[i].inspect = times_of_file(names[i]);
    cases[i].inspected =
        std::string(names[i]) + " " + kept_times + "victim " + kept_times;
  }
  expect_cases(fixture, cases, give_source_times);
}

// On a file system that keeps no times of its own the operand fails, on
// every path, before the copy takes the name; the run goes on.
TEST(PreserveTimes, AFailureFailsTheOperand) {
  auto refused = [](const std::string& name) {
    return "install: cannot set time stamps for `" + name +
           "': Operation not permitted\n";
  };
  std::vector<install_test::install_case> cases = {
      fails({"-p", "a", "b"}, refused("b")),
      fails({"-p", "a", "c", "dir"}, refused("dir/a") + refused("dir/c")),
      fails({"-p", "-s", "a", "b"}, refused("b"), {log_of("b")}, {works_path}),
      fails({"-p", "/dev/null", "b"}, refused("b")),
      // No backup is made when the times cannot be given.
      {.args = {"-p", "-b", "-v", "a", "old"},
       .status = 1,
       .err = refused("old")},
      ok({"a", "b"}, {"b = A mode 0755"}),
  };
  for (install_test::install_case& c : cases)
    for (const std::string& e : install_test::preloading(TIMES_SHIM_PATH))
      c.env.push_back(e);
  expect_cases(fixture, cases);
}

// Where only the new file's own times cannot be set, nothing falls back to
// the destination's name: the old file, and its other link, keep theirs.
TEST(PreserveTimes, NeverSetOnTheOldFileByName) {
  std::vector<install_test::install_case> cases = {
      fails({"-p", "a", "old"},
            "install: cannot set time stamps for `old': Operation not permitted\n",
            {"old = O mode 0644 links#1", "old.link = O mode 0644 links#1"}),
  };
  cases[0].env = install_test::preloading(TIMES_SHIM_PATH);
  cases[0].env.push_back("TIMES_SHIM_ONLY_DESCRIPTORS=1");
  cases[0].inspect = [](const std::string& dir) {
    return times_of(dir + "/old.link");
  };
  cases[0].inspected = "1500000000.000000000 1500000000.000000000\n";
  expect_cases({"a = A mode 0644", "old = O mode 0644", "old.link => old"}, cases,
               [](const std::string& dir) {
                 ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/a").c_str(), source_times, 0), 0);
                 const struct timespec old_times[2] = {{1500000000, 0}, {1500000000, 0}};
                 ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/old").c_str(), old_times, 0), 0);
               });
}

}  // namespace
