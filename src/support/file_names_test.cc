// SPDX-License-Identifier: MIT
#include "support/file_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Runs the splitting and joining routines over tables of names and compares each answer with the
// expected one. Results that the caller must free go through take, which copies the text into a
// std::string and frees the block, so they can be compared directly without leaking.
std::string take(char* owned) {
  std::string copy(owned);
  free(owned);
  return copy;
}

struct split_case {
  const char* name;
  const char* last;        // final_component
  size_t length;           // component_length
  size_t directory_length; // directory_part_length
  const char* directory;   // directory_part
};

// The rows cover repeated, trailing and leading slashes, names without any component, and ".." as
// an ordinary component.
constexpr split_case split_cases[] = {
    {"a/b", "b", 3, 1, "a"},
    {"a/b/", "b/", 3, 1, "a"},
    {"a//b//", "b//", 4, 1, "a"},
    {"a//b", "b", 4, 1, "a"},
    {"b", "b", 1, 0, "."},
    {"b//", "b//", 1, 0, "."},
    {"a/", "a/", 1, 0, "."},
    {"/a", "a", 2, 1, "/"},
    {"//a", "a", 3, 1, "/"},
    {"/a/b", "b", 4, 2, "/a"},
    {"/", "", 1, 1, "/"},
    {"//", "", 1, 1, "/"},
    {"///", "", 1, 1, "/"},
    {"", "", 0, 0, "."},
    {"./..", "..", 4, 1, "."},
};

TEST(FileNames, Split) {
  for (const split_case& c : split_cases) {
    // Names the row in every failure below, since the expectations share one loop.
    SCOPED_TRACE(std::string("name \"") + c.name + "\"");
    const char* last = final_component(c.name);
    EXPECT_STREQ(last, c.last);
    // Equal text alone would also pass for a copy; equal end addresses show that last is a suffix
    // of c.name.
    EXPECT_EQ(last + strlen(last), c.name + strlen(c.name))
        << "points into the name itself";
    EXPECT_EQ(component_length(c.name), c.length);
    EXPECT_EQ(directory_part_length(c.name), c.directory_length);
    EXPECT_EQ(take(directory_part(c.name)), c.directory);
  }
}

struct join_case {
  const char* directory;
  const char* name;
  const char* joined;
};

// An all-slash directory keeps its slashes, so "//" gives "//a", while "dir//" is cut to "dir"
// first.
constexpr join_case join_cases[] = {
    {"dir", "a", "dir/a"},   {"dir/", "a", "dir/a"},  {"dir//", "a", "dir/a"},
    {"/", "a", "/a"},        {"//", "a", "//a"},      {"", "a", "a"},
    {".", "a", "./a"},       {"dir", "/a", "dir/a"},  {"dir", "a/", "dir/a/"},
    {"dir", "//a", "dir/a"}, {"a/b//", "c/d", "a/b/c/d"}, {"dir", "", "dir/"},
    {"", "", ""},
};

TEST(FileNames, Join) {
  for (const join_case& c : join_cases) {
    EXPECT_EQ(take(join_file_names(c.directory, c.name)), c.joined)
        << "directory \"" << c.directory << "\", name \"" << c.name << "\"";
  }
}

}  // namespace
