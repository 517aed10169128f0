// SPDX-License-Identifier: MIT
#include "test_program/primaries.h"

#include <gtest/gtest.h>

namespace {

int sign(int n) { return (n > 0) - (n < 0); }

TEST(CompareTimes, SecondsFirstThenNanoseconds) {
  EXPECT_EQ(sign(compare_times({5, 999999999}, {6, 0})), -1);
  EXPECT_EQ(sign(compare_times({6, 0}, {5, 999999999})), 1);
  EXPECT_EQ(sign(compare_times({5, 1}, {5, 2})), -1);
  EXPECT_EQ(sign(compare_times({5, 999999999}, {5, 0})), 1);
  EXPECT_EQ(compare_times({5, 7}, {5, 7}), 0);
  EXPECT_EQ(sign(compare_times({-1, 0}, {0, 0})), -1);
  // Seconds beyond 32 bits, as on every architecture.
  EXPECT_EQ(sign(compare_times({int64_t{1} << 40, 0}, {1, 0})), 1);
}

}  // namespace
