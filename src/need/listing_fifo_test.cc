/*
 * Draws 200 names from make_listing_fifo_name and checks the form of each and that none comes
 * twice.
 */
#include "need/listing_fifo.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

TEST(listing_fifo, names_are_in_tmp_with_six_random_letters_or_digits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    char name[32];
    // With no zero byte left in the buffer, the length of 15 holds only if the call writes its own
    // terminator.
    memset(name, 'x', sizeof name);
    ASSERT_TRUE(make_listing_fifo_name(name));
    std::string text(name);
    ASSERT_EQ(text.size(), 15u) << text;
    EXPECT_EQ(text.substr(0, 9), "/tmp/file");
    for (size_t k = 9; k < text.size(); ++k)
      EXPECT_TRUE(isalnum(static_cast<unsigned char>(text[k]))) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u) << "names repeat";
}

}  // namespace
