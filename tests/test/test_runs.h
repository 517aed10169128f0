// SPDX-License-Identifier: MIT
// Running bin/test from the end-to-end tests: started as "test" unless a
// test chooses another argument zero, with standard output captured so that
// every check also sees that nothing was written there.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

inline harness::run_spec test_invocation(const std::vector<std::string>& args) {
  harness::run_spec invocation;
  invocation.program = harness::program_path("test");
  invocation.argv = {"test"};
  invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
  return invocation;
}

inline harness::run_result run_test(const std::vector<std::string>& args) {
  return harness::run(test_invocation(args));
}

// One command line and how it must end.
struct test_case {
  std::vector<std::string> args;
  int status;
  std::string err = "";
};

inline std::string show(const std::vector<std::string>& args) {
  std::string s = "test";
  for (const auto& a : args) s += " [" + a + "]";
  return s;
}

inline void expect_cases(const std::vector<test_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.args));
    EXPECT_RUN(run_test(c.args), c.status, "", c.err);
  }
}
