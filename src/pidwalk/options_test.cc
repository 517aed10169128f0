// SPDX-License-Identifier: MIT
#include "pidwalk/options.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct reading {
  const char* text;
  int32_t value;
};

// Control characters shown as escapes in a failure message.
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

// The test's name spells the text out, one word per part joined by "_":
// digits and letters as they are, a sign as "plus" or "minus", white space
// as "blank" or, for a run of it, "blanks".
std::string text_name(const testing::TestParamInfo<reading>& info) {
  const std::string text = info.param.text;
  std::vector<std::string> words;
  for (size_t i = 0; i < text.size();) {
    size_t end = i + 1;
    auto is = [&](int (*cls)(int)) {
      return cls(static_cast<unsigned char>(text[i])) != 0;
    };
    auto extend = [&](int (*cls)(int)) {
      while (end < text.size() && cls(static_cast<unsigned char>(text[end])))
        ++end;
    };
    if (is(isalnum)) {
      extend(isalnum);
      words.push_back(text.substr(i, end - i));
    } else if (is(isspace)) {
      extend(isspace);
      words.push_back(end - i == 1 ? "Blank" : "Blanks");
    } else {
      words.push_back(text[i] == '+' ? "Plus" : text[i] == '-' ? "Minus" : "X");
    }
    i = end;
  }
  std::string name;
  for (const std::string& word : words) name += word;
  return name.empty() ? "Empty" : name;
}

class ClampedAtoi : public testing::TestWithParam<reading> {};

TEST_P(ClampedAtoi, Of) {
  EXPECT_EQ(clamped_atoi(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    /* no prefix */, ClampedAtoi,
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
                    reading{"-99999999999999999999999", INT32_MIN}),
    text_name);

}  // namespace
