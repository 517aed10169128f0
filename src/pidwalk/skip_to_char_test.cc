/*
 * Compares positions, not just characters, for a repeated, a last, and a missing character.
 */
#include "pidwalk/skip_to_char.h"

#include <gtest/gtest.h>

namespace {

TEST(SkipToChar, FirstOccurrenceOrTerminatingZero) {
  char text[] = "12 (a b) S";
  EXPECT_EQ(skip_to_char(text, ' '), text + 2);
  EXPECT_EQ(skip_to_char(text, 'S'), text + 9);
  // sizeof counts the terminating zero, so this is index 10.
  EXPECT_EQ(skip_to_char(text, 'x'), text + sizeof text - 1);
  char empty[] = "";
  EXPECT_EQ(skip_to_char(empty, ' '), empty);
}

}  // namespace
