// SPDX-License-Identifier: MIT
#include "copy/directory_walk.h"

#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Checks the two directory helpers against real temporary directories and hand-built ancestor
// lists. A name list is walked as it is packed, one zero-terminated name after another up to an
// empty one, and sorted before comparing because the system's order is not fixed. Each list
// obtained is freed by its test.
std::vector<std::string> names_in(const char* buffer) {
  std::vector<std::string> names;
  for (const char* p = buffer; *p; p += strlen(p) + 1) names.push_back(p);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadDirectoryNames, ListsAllButDotAndDotDot) {
  harness::temp_dir dir;
  // Far more than the first buffer holds, with names of every length.
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    // The decimal i after the letters keeps all 300 names distinct: i = 27 gives 28 times b, then
    // 27.
    expected.push_back(std::string(1 + i % 200, 'a' + i % 26) +
                       std::to_string(i));
    ASSERT_TRUE(harness::write_file(dir / expected.back(), ""));
  }
  std::sort(expected.begin(), expected.end());
  char* names = read_directory_names(dir.path().c_str());
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names_in(names), expected);
  free(names);
}

TEST(ReadDirectoryNames, EmptyDirectoryGivesAnEmptyList) {
  harness::temp_dir dir;
  char* names = read_directory_names(dir.path().c_str());
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names[0], '\0');
  free(names);
}

TEST(ReadDirectoryNames, KeepsTheError) {
  harness::temp_dir dir;
  errno = 0;
  EXPECT_EQ(read_directory_names((dir / "missing").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FoundInEnclosingDirs, MatchesInodeAndDeviceUpward) {
  struct stat status {};
  status.st_ino = 7;
  status.st_dev = 3;
  // From inner the walk passes inode 8, then inode 7 on device 4, and matches only at top, so half
  // a match must not end it.
  const ancestor_link top = {nullptr, 7, 3};
  const ancestor_link other_device = {&top, 7, 4};
  const ancestor_link inner = {&other_device, 8, 3};
  EXPECT_TRUE(found_in_enclosing_dirs(status, &inner));
  const ancestor_link unrelated = {nullptr, 8, 3};
  const ancestor_link same_inode_other_device = {&unrelated, 7, 4};
  EXPECT_FALSE(found_in_enclosing_dirs(status, &same_inode_other_device));
  EXPECT_FALSE(found_in_enclosing_dirs(status, nullptr));
}

}  // namespace
