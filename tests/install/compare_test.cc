// SPDX-License-Identifier: MIT
// -C: a destination that already is what installing would make of it is
// left exactly as it is (same inode, times, no backup, no verbose line);
// any one difference, and any destination that is not a plain file of one
// link, is installed as usual.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "install_runs.h"

namespace {

using namespace install_test;

// b, c, h and dir/a are what installing a makes of them (c with -m 644);
// d has a's size and one byte of its own, e another size.
// A strip that gives back what it got, and one that changes it.
const std::vector<std::string> fixture = with_stand_ins(
    {
        "a = same mode 0644",
        "b = same mode 0755",
        "c = same mode 0644",
        "d = samE mode 0755",
        "e = longer mode 0755",
        "h = same mode 0755",
        "h.~1~ = older mode 0644",
        "dir/ mode 0755",
        "dir/a = same mode 0755",
    },
    {{"works", strip_body::keeps}, {"changes", strip_body::writes_stripped}});

const std::string works_path = path_first("%D/works");
const std::string changes_path = path_first("%D/changes");

const struct timespec source_times[2] = {{1600000000, 111111111},
                                         {1700000000, 123456789}};

void give_times(const std::string& dir, const char* name) {
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + name).c_str(), source_times, 0), 0);
}

// Each case succeeds silently, and the whole tree, inodes and times
// included, stays as it was.
TEST(Compare, AMatchingDestinationIsLeftExactlyAsItIs) {
  const std::string me = std::to_string(install_test::uid_of(USER));
  const std::string my_group = std::to_string(install_test::gid_of(USER));
  expect_cases(fixture, unchanged({
      ok({"-C", "a", "b"}),
      ok({"--compare", "-v", "a", "b"}),
      // No backup of a file that stays.
      ok({"-C", "-b", "a", "b"}),
      ok({"-C", "--backup=numbered", "a", "h"}),
      ok({"-C", "-m", "644", "a", "c"}),
      ok({"-C", "-p", "a", "b"}),
      ok({"-C", "-t", "dir", "a"}),
      only_as(USER, ok({"-C", "-o", me, "-g", my_group, "a", "b"})),
      only_as(ROOT, ok({"-C", "-o", "root", "-g", "0", "a", "b"})),
      // strip gives back what it got: the old file comes back.
      {.args = {"-C", "-s", "a", "b"}, .env = {works_path}},
      {.args = {"-C", "-s", "-b", "-v", "a", "b"}, .env = {works_path}},
  }), [](const std::string& dir) {
    // a's times on b too, so that -p finds b matching.
    give_times(dir, "a");
    give_times(dir, "b");
  });
}

// The inode of every fixture file before the run, to tell a destination
// installed anew from one left alone when their contents agree.
std::map<std::string, ino_t> inodes_before;

std::string inode_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_ino);
}

// The destination (its name after the fixture directory) got a new inode.
auto installed_anew(const std::string& name) {
  return [name](const std::string& dir) {
    const std::string now = inode_of(dir + "/" + name);
    return name + (now == std::to_string(inodes_before[name]) ? " kept\n" : " new\n");
  };
}

// One difference is enough for the destination to be installed as usual.
TEST(Compare, AnyDifferenceInstallsAsUsual) {
  std::vector<std::pair<std::string, install_case>> cases = {
      {"b", ok({"a", "b"})},  // without -C
      {"d", ok({"-C", "a", "d"}, {"d = same mode 0755"})},
      {"e", ok({"-C", "a", "e"}, {"e = same mode 0755"})},
      {"c", ok({"-C", "a", "c"}, {"c = same mode 0755"})},
      {"b", ok({"-C", "-m", "600", "a", "b"}, {"b = same mode 0600"})},
      // b's times are its own, not a's.
      {"b", ok({"-C", "-p", "a", "b"})},
      // A second link, whose content must not change with b's.
      {"dir/a", ok({"-C", "a", "dir"})},
      // A link to a matching file is replaced, not followed.
      {"l", ok({"-C", "a", "l"}, {"l = same mode 0755"})},
      {"b",
       {.args = {"-C", "-s", "a", "b"},
        .changes = {"b = stripped mode 0755"},
        .env = {changes_path}}},
      {"b", only_as(ROOT, ok({"-C", "-o", "2001", "a", "b"},
                             {"b = same mode 0755 owner 2001:0"}))},
      {"b", only_as(ROOT, ok({"-C", "-g", "2001", "a", "b"},
                             {"b = same mode 0755 owner 0:2001"}))},
  };
  std::vector<install_case> rows;
  for (auto& [dest, c] : cases) {
    // What the preparation adds to the fixture, unless the row changes it:
    // dir/a.link shares dir/a's inode until dir/a is installed anew.
    std::vector<std::string> prepared = {"l -> b"};
    if (dest == "dir/a")
      prepared.push_back("dir/a.link = same mode 0755");
    else
      prepared.insert(prepared.end(), {"dir/a = same mode 0755 links#1",
                                       "dir/a.link = same mode 0755 links#1"});
    for (const std::string& entry : prepared) {
      bool changed = false;
      for (const std::string& change : c.changes)
        changed = changed ||
                  harness::entry_path(change) == harness::entry_path(entry);
      if (!changed) c.changes.insert(c.changes.begin(), entry);
    }
    c.inspect = installed_anew(dest);
    c.inspected = dest + " new\n";
    rows.push_back(c);
  }
  install_test::expect_cases(fixture, rows, [](const std::string& dir) {
    give_times(dir, "a");
    ASSERT_EQ(link((dir + "/dir/a").c_str(), (dir + "/dir/a.link").c_str()), 0);
    ASSERT_EQ(symlink("b", (dir + "/l").c_str()), 0);
    for (const char* name : {"b", "c", "d", "e", "l", "dir/a"}) {
      struct stat st;
      ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
      inodes_before[name] = st.st_ino;
    }
  });
}

// What -C is for: a project that depends on an installed header is not
// rebuilt after a second `make install`, unless the header changed.
TEST(Compare, MakeSeesNothingNewAfterASecondInstall) {
  const std::string make = "/usr/bin/make";
  if (access(make.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << make;
  harness::temp_dir dir;
  ASSERT_TRUE(harness::write_file(dir / "header.h", "#define ANSWER 42\n"));
  ASSERT_TRUE(harness::write_file(
      dir / "Makefile",
      "out: inst/header.h\n\tcat inst/header.h > out\n"
      "install:\n\t$(INSTALL) -D -m 644 header.h inst/header.h\n"));
  auto run_make = [&](std::vector<std::string> args) {
    harness::run_spec spec;
    spec.program = make;
    args.insert(args.begin(), {"make", "-s"});
    spec.argv = args;
    spec.cwd = dir.path();
    return harness::run(spec);
  };
  const std::string install = "INSTALL=" + harness::program_path("install");
  for (const std::string& options : {std::string(" -C"), std::string("")}) {
    SCOPED_TRACE("INSTALL='install" + options + "'");
    EXPECT_RUN(run_make({"install", install + options}), 0, "", "");
    EXPECT_RUN(run_make({"out"}), 0, "", "");
    EXPECT_RUN(run_make({"install", install + options}), 0, "", "");
    // -q: status 0 when the target is up to date, 1 when it would be made.
    EXPECT_EQ(run_make({"-q", "out"}).status, options.empty() ? 1 : 0);
    ASSERT_TRUE(harness::write_file(dir / "header.h", "#define ANSWER 43\n"));
    EXPECT_RUN(run_make({"install", install + options}), 0, "", "");
    EXPECT_EQ(run_make({"-q", "out"}).status, 1);
    EXPECT_RUN(run_make({"out"}), 0, "", "");
  }
}

TEST(Compare, WithDirectoriesItChangesNothing) {
  install_test::expect_cases(fixture,
                             {ok({"-C", "-d", "x", "dir"}, {"x/ mode 0755"})});
}

}  // namespace
