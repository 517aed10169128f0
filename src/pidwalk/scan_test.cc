#include "pidwalk/scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct field_case {
  const char* line;
  const char* name;
};

void PrintTo(const field_case& c, std::ostream* os) {
  for (const char* p = c.line; *p; ++p) *os << (*p == '\n' ? '|' : *p);
}

class StatNameField : public testing::TestWithParam<field_case> {};

TEST_P(StatNameField, SecondFieldCutAtTheNextBlank) {
  std::string line = GetParam().line;
  EXPECT_STREQ(stat_name_field(line.data()), GetParam().name)
      << "line \"" << GetParam().line << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StatNameField,
    testing::Values(field_case{"2 (kthreadd) S 0 0 0\n", "(kthreadd)"},
                    field_case{"7 (a b) S 1 7 7\n", "(a"},
                    field_case{"7 (a  b) S\n", "(a"},
                    field_case{"7 (x)\n", "(x)\n"}, field_case{"7 ", ""},
                    field_case{"no-blank-at-all\n", ""}, field_case{"", ""}));

}  // namespace
