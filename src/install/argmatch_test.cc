// SPDX-License-Identifier: MIT
#include "install/argmatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "harness.h"
#include "support/diagnostics.h"

namespace {

using testing::ExitedWithCode;

const char* const names[] = {"alpha", "alphabet", "beta", "bet", "gamma",
                             nullptr};
const int values[] = {1, 2, 3, 3, 4};

struct match_case {
  const char* arg;
  ptrdiff_t with_values, without_values;
};

constexpr match_case match_cases[] = {
    {"alpha", 0, 0},       // exact, though "alphabet" matches too
    {"alph", -2, -2},      // two values
    {"alphab", 1, 1},
    {"bet", 3, 3},         // exact after an earlier prefix match
    {"be", 2, -2},         // one value for both, unless values are unknown
    {"b", 2, -2},
    {"g", 4, 4},
    {"", -2, -2},
    {"delta", -1, -1},
    {"alphabets", -1, -1},
    {"Alpha", -1, -1},
};

TEST(Argmatch, Matching) {
  for (const match_case& c : match_cases) {
    EXPECT_EQ(match_argument(c.arg, names, values, sizeof values[0]),
              c.with_values) << "\"" << c.arg << "\"";
    EXPECT_EQ(match_argument(c.arg, names, nullptr, 0), c.without_values)
        << "\"" << c.arg << "\" without values";
  }
}

// Standard error of fn, which must return, as bytes.
std::string stderr_of(const std::function<void()>& fn) {
  harness::temp_dir dir;
  std::string path = dir / "stderr";
  fflush(stderr);
  int saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (saved < 0 || fd < 0) {
    ADD_FAILURE() << "cannot redirect standard error";
    return {};
  }
  dup2(fd, 2);
  close(fd);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return harness::read_file(path);
}

TEST(Argmatch, BadArgumentReport) {
  program_name = "./prog";
  EXPECT_EQ(stderr_of([] { report_bad_argument("size", "x", -1); }),
            "./prog: invalid argument `x' for `size'\n");
  EXPECT_EQ(stderr_of([] { report_bad_argument("$SIZE", "it's", -2); }),
            "./prog: ambiguous argument `it\\'s' for `$SIZE'\n");
}

TEST(Argmatch, ValidArgumentsListing) {
  EXPECT_EQ(stderr_of([] { list_valid_arguments(names, values, sizeof(int)); }),
            "Valid arguments are:\n"
            "  - `alpha'\n"
            "  - `alphabet'\n"
            "  - `beta', `bet'\n"
            "  - `gamma'\n");
  // A line collects the names with the value of the one that opened it.
  const char* const spread[] = {"a", "b", "c", "d", "e", nullptr};
  const char values_of_spread[] = {'1', '1', '2', '1', '1'};
  EXPECT_EQ(stderr_of([&] { list_valid_arguments(spread, values_of_spread, 1); }),
            "Valid arguments are:\n  - `a', `b'\n  - `c'\n  - `d', `e'\n");
  EXPECT_EQ(stderr_of([&] { list_valid_arguments(spread, nullptr, 0); }),
            "Valid arguments are:\n  - `a'\n  - `b'\n  - `c'\n  - `d'\n"
            "  - `e'\n");
}

void hook_that_exits() {
  fputs("hook\n", stderr);
  exit(3);
}

TEST(Argmatch, OrFailReturnsTheMatch) {
  EXPECT_EQ(stderr_of([] {
              EXPECT_EQ(match_argument_or_fail("ctx", "be", names, values,
                                                sizeof(int), hook_that_exits),
                        2);
            }),
            "");
}

TEST(ArgmatchDeathTest, OrFailReportsListsAndCallsHook) {
  harness::temp_dir dir;
  std::string path = dir / "stderr";
  auto fail_with = [&](const char* arg) {
    program_name = "prog";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    match_argument_or_fail("the setting", arg, names, values, sizeof(int),
                           hook_that_exits);
  };
  const std::string listing =
      "Valid arguments are:\n  - `alpha'\n  - `alphabet'\n  - `beta', `bet'\n"
      "  - `gamma'\n";

  EXPECT_EXIT(fail_with("alph"), ExitedWithCode(3), "");
  EXPECT_EQ(harness::read_file(path),
            "prog: ambiguous argument `alph' for `the setting'\n" + listing +
                "hook\n");
  EXPECT_EXIT(fail_with("zeta"), ExitedWithCode(3), "");
  EXPECT_EQ(harness::read_file(path),
            "prog: invalid argument `zeta' for `the setting'\n" + listing +
                "hook\n");
}

}  // namespace
