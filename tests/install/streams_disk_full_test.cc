// SPDX-License-Identifier: MIT
// Where the output cannot go: a closed or full standard output, a closed
// standard error, and a destination file system that runs out of space.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "install_runs.h"

namespace {

using harness::stream;
using namespace install_test;

TEST(Streams, LostOutputFailsTheRunButNotTheInstall) {
  expect_cases({"a = A mode 0644", "dir/ mode 0755"},
               {
                   {.args = {"-v", "a", "b"},
                    .status = 1,
                    .err = "install: write error: Bad file descriptor\n",
                    .changes = {"b = A mode 0755"},
                    .out_stream = stream::CLOSED},
                   {.args = {"a", "b"},
                    .changes = {"b = A mode 0755"},
                    .out_stream = stream::CLOSED},
                   {.args = {"-v", "a", "b"},
                    .status = 1,
                    .err = "install: write error: No space left on device\n",
                    .changes = {"b = A mode 0755"},
                    .out_stream = stream::DEV_FULL},
                   // Directories are reported on standard error.
                   {.args = {"-v", "-d", "n"},
                    .err = "install: creating directory `n'\n",
                    .changes = {"n/ mode 0755"},
                    .out_stream = stream::DEV_FULL},
                   {.args = {"--help"},
                    .status = 1,
                    .err = "install: write error: No space left on device\n",
                    .out_stream = stream::DEV_FULL},
                   {.args = {"-v", "a", "missing", "dir"},
                    .status = 1,
                    .out = "`a' -> `dir/a'\n",
                    .changes = {"dir/a = A mode 0755"},
                    .err_stream = stream::CLOSED},
               });
}


// The whole run happens in a child of the test with a mount namespace of
// its own, where a 64 KiB file system lies at DIR/full; the child hands its
// report back on standard error.
std::string run_on_full_disk(const std::string& dir, bool old_file,
                             const std::vector<std::string>& args, runner who) {
  const harness::run_result result = harness::run_in_child([&] {
    const std::string full = dir + "/full";
    if (!harness::enter_private_mount_namespace() ||
        mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      perror("preparing the full file system");
      return 1;
    }
    const std::string made = harness::make_tree(
        full,
        old_file ? std::vector<std::string>{"b = old"}
                 : std::vector<std::string>{},
        install_test::uid_of(who), install_test::gid_of(who));
    if (!made.empty()) {
      fprintf(stderr, "preparing the full file system: %s\n", made.c_str());
      return 1;
    }
    const harness::run_result r =
        harness::run(install_test::install_spec(dir, args, who));
    const std::string listing = harness::list_tree(
        full, install_test::uid_of(who), install_test::gid_of(who));
    fputs(install_test::report(r, listing).c_str(), stderr);
    return 0;
  });
  EXPECT_TRUE(result.exited && result.status == 0) << harness::describe(result);
  return result.err;
}

// The copy fails before it takes the name: the old file stays, with or
// without a backup asked for, and nothing claims a copy.
TEST(DiskFull, TheCopyFailsAndTheOldFileStays) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  const std::string no_space = ": No space left on device\n";
  for (runner who : install_test::runners()) {
    SCOPED_TRACE(install_test::name_of(who));
    harness::temp_dir dir;
    ASSERT_TRUE(harness::write_file(dir / "a", std::string(200000, 'x')));
    ASSERT_EQ(mkdir((dir / "full").c_str(), 0755), 0);
    EXPECT_EQ(run_on_full_disk(dir.path(), false, {"-v", "a", "full/b"}, who),
              install_test::report(1, "", "install: writing `full/b'" + no_space,
                                   ""));
    for (const char* backup : {"-v", "-b"})
      EXPECT_EQ(
          run_on_full_disk(dir.path(), true, {"-v", backup, "a", "full/b"},
                           who),
          install_test::report(1, "", "install: writing `full/b'" + no_space,
                               "b = old\n"));
  }
}

}  // namespace
