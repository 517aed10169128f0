/*
 * Checks the exact text of the built paths and that successive calls share one buffer.
 */
#include "pidwalk/proc_path.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ProcPath, DirectoryAndFile) {
  EXPECT_STREQ(proc_path(0), "/proc/0");
  EXPECT_STREQ(proc_path(4711, "stat"), "/proc/4711/stat");
}

TEST(ProcPath, LongestPathFitsWhole) {
  // Six characters of prefix, ten digits and eight of "/cmdline" make 24, which with the
  // terminating zero fill the 25-byte buffer.
  EXPECT_STREQ(proc_path(INT32_MAX, "cmdline"), "/proc/2147483647/cmdline");
}

TEST(ProcPath, ReusesOneBuffer) {
  const char* first = proc_path(1, "cmdline");
  EXPECT_EQ(proc_path(2), first);
  EXPECT_STREQ(first, "/proc/2");
}

}  // namespace
