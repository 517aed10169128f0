// SPDX-License-Identifier: MIT
#include "install/owner_group.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct number_case {
  const char* text;
  strtoul_result result;
  uint32_t value;  // also what an overflow stores
};

// Base 0 as -o and -g read numbers: a prefix picks the base, trailing text
// is ignored, a minus sign is never a number, and 32 bits is the limit on
// every architecture.
constexpr number_case number_cases[] = {
    {"1234", XSTRTOUL_OK, 1234},
    {"1234abc", XSTRTOUL_OK, 1234},
    {"0x10", XSTRTOUL_OK, 16},
    {"0X1f", XSTRTOUL_OK, 31},
    {"010", XSTRTOUL_OK, 8},
    {"0", XSTRTOUL_OK, 0},
    {"  +7", XSTRTOUL_OK, 7},
    {"4294967295", XSTRTOUL_OK, 4294967295u},
    {"4294967296", XSTRTOUL_OVERFLOW, UINT32_MAX},
    {"18446744073709551616", XSTRTOUL_OVERFLOW, UINT32_MAX},
    {"-5", XSTRTOUL_INVALID, 0},
    {" -0", XSTRTOUL_INVALID, 0},
    {"", XSTRTOUL_INVALID, 0},
    {"abc", XSTRTOUL_INVALID, 0},
    {"+", XSTRTOUL_INVALID, 0},
};

TEST(Xstrtoul, ReadsOwnerAndGroupNumbers) {
  for (const number_case& c : number_cases) {
    uint32_t value = 0;
    EXPECT_EQ(xstrtoul(c.text, 0, &value), c.result) << c.text;
    if (c.result != XSTRTOUL_INVALID) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
