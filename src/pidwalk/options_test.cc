#include "pidwalk/options.h"

#include <gtest/gtest.h>

namespace {

struct reading {
  const char* text;
  int32_t value;
};

// Control characters shown as escapes: the text ends up in a test's name.
void PrintTo(const reading& r, std::ostream* os) {
  *os << '"';
  for (const char* p = r.text; *p; ++p) {
    if (*p >= ' ')
      *os << *p;
    else
      *os << "\\" << int(*p);
  }
  *os << '"';
}

class ClampedAtoi : public testing::TestWithParam<reading> {};

TEST_P(ClampedAtoi, ReadsLikeAtoiAndClamps) {
  EXPECT_EQ(clamped_atoi(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClampedAtoi,
    testing::Values(reading{"10", 10}, reading{" \t\n\v\f\r+7", 7},
                    reading{"-3", -3}, reading{"12abc", 12}, reading{"abc", 0},
                    reading{"", 0}, reading{"+", 0}, reading{"+-1", 0},
                    reading{"0x10", 0}, reading{"007", 7}, reading{"1 2", 1},
                    reading{"2147483647", INT32_MAX},
                    reading{"-2147483648", INT32_MIN},
                    // atoi on a 64-bit host would truncate these to 1 and
                    // 1215752191.
                    reading{"4294967297", INT32_MAX},
                    reading{"99999999999", INT32_MAX},
                    reading{"-4294967295", INT32_MIN},
                    reading{"99999999999999999999999", INT32_MAX},
                    reading{"-99999999999999999999999", INT32_MIN}));

}  // namespace
