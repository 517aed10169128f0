// SPDX-License-Identifier: MIT
#include "test_program/integer_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

int sign(int n) { return (n > 0) - (n < 0); }

struct comparison {
  const char* a;
  const char* b;
  int expected;  // sign of the result
};

TEST(CompareIntegerTexts, OrdersIntegersOfAnyLength) {
  const comparison cases[] = {
      {"0", "0", 0},
      {"-0", "0", 0},
      {"-000", "0", 0},
      {"0", "-0", 0},
      {"007", "7", 0},
      {"12", "12  ", 0},  // trailing blanks end the number
      {"9", "10", -1},
      {"10", "9", 1},
      {"123", "124", -1},
      {"-5", "-0", -1},
      {"-0", "5", -1},
      {"5", "-0", 1},
      {"-5", "3", -1},
      {"3", "-5", 1},
      {"-10", "-9", -1},
      {"-9", "-10", 1},
      {"-0010", "-9", -1},
      {"99999999999999999999999", "99999999999999999999998", 1},
      {"-99999999999999999999999", "-99999999999999999999998", -1},
      {"18446744073709551616", "18446744073709551615", 1},
      {"100000000000000000000000000000000000000001",
       "100000000000000000000000000000000000000001", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compare_integer_texts(c.a, c.b)), c.expected)
        << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compare_integer_texts(c.b, c.a)), -c.expected)
        << c.b << " vs " << c.a;
  }
}

TEST(CompareIntegerTexts, ManyThousandDigits) {
  std::string a(5000, '7'), b = a;
  b[4999] = '8';
  EXPECT_LT(compare_integer_texts(a.c_str(), b.c_str()), 0);
  EXPECT_GT(compare_integer_texts(("-" + a).c_str(), ("-" + b).c_str()), 0);
  EXPECT_GT(compare_integer_texts((a + "0").c_str(), b.c_str()), 0);
}

TEST(NumberToText, WritesDecimalAtTheEndOfTheBuffer) {
  char buffer[number_text_size];
  EXPECT_STREQ(number_to_text(0, buffer), "0");
  EXPECT_STREQ(number_to_text(3, buffer), "3");
  EXPECT_STREQ(number_to_text(1000, buffer), "1000");
  const char* max = number_to_text(UINT64_MAX, buffer);
  EXPECT_STREQ(max, "18446744073709551615");
  EXPECT_EQ(max, buffer);  // twenty digits fill the buffer exactly
}

// Each test starts as a fresh process does: the locale not yet set up.
class CheckIntegerText : public testing::Test {
 protected:
  void SetUp() override {
    setlocale(LC_ALL, "C");
    environment_locale_in_use = false;
  }
};

TEST_F(CheckIntegerText, PlainTextsDoNotNeedTheLocale) {
  check_integer_text("  -123  ");
  check_integer_text("+0");
  EXPECT_FALSE(environment_locale_in_use);
  EXPECT_TRUE(is_locale_blank(' '));
  EXPECT_FALSE(is_locale_blank('7'));
  EXPECT_FALSE(is_locale_blank('\0'));
  EXPECT_FALSE(environment_locale_in_use);
  // A locale may leave the tab out of its blanks.
  EXPECT_TRUE(is_locale_blank('\t'));
  EXPECT_TRUE(environment_locale_in_use);
}

TEST_F(CheckIntegerText, ReturnsTheIntegerPart) {
  EXPECT_STREQ(check_integer_text("12"), "12");
  EXPECT_STREQ(check_integer_text(" \t12 \t"), "12 \t");
  EXPECT_STREQ(check_integer_text("+12"), "12");
  EXPECT_STREQ(check_integer_text("  -0"), "-0");
}

TEST(CheckIntegerTextDeathTest, RejectsNonIntegers) {
  for (const char* word : {"", "+", "-", "+-1", "1 2", "0x10", "12abc", "- 1"})
    EXPECT_EXIT(check_integer_text(word), testing::ExitedWithCode(2),
                "invalid integer")
        << word;
}

}  // namespace
