// SPDX-License-Identifier: MIT
#include "support/quote.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/diagnostics.h"

namespace {

using testing::ExitedWithCode;

std::string in_quotes(const std::string& name) { return "`" + name + "'"; }

// What quote_name does to slot 0 of a process that has quoted nothing yet;
// an empty result when all went as expected.
std::string first_slot_problems() {
  const std::string fits(253, 'x'), too_long(254, 'y');  // forms of 255, 256
  const char* first = quote_name("a");
  if (quote_name(fits.c_str()) != first) return "a 255-byte form moved";
  if (in_quotes(fits) != first) return "a 255-byte form is wrong";
  const char* grown = quote_name(too_long.c_str());
  if (grown == first) return "a 256-byte form stayed in 256 bytes";
  if (in_quotes(too_long) != grown) return "a 256-byte form is wrong";
  if (quote_name("b") != grown) return "a short form left the grown buffer";
  return {};
}

// Runs in a freshly started copy of this binary, whatever the other tests
// did to slot 0 before.
TEST(QuoteSlotsDeathTest, FirstSlotStartsWith256Bytes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string problems = first_slot_problems();
        fputs(problems.c_str(), stderr);
        _exit(problems.empty() ? 0 : 1);
      },
      ExitedWithCode(0), "");
}

// Texts of many slots, some beyond 256 bytes, all stay intact while the
// table grows (first by a jump, then slot by slot) and while others change.
TEST(QuoteSlots, EverySlotKeepsItsOwnText) {
  const std::string zeroth = "slot zero " + std::string(300, 'z');
  const char* slot0 = quote_name(zeroth.c_str());

  constexpr int count = 300;
  auto name_of = [](int slot) {
    return std::to_string(slot) + std::string(slot % 7 == 0 ? 400 : 3, '-');
  };
  std::vector<const char*> results(count);
  results[count - 1] = quote_name_in_slot(count - 1, name_of(count - 1).c_str());
  for (int slot = 1; slot < count - 1; ++slot)
    results[slot] = quote_name_in_slot(slot, name_of(slot).c_str());

  EXPECT_EQ(in_quotes(zeroth), slot0);
  for (int slot = 1; slot < count; ++slot)
    EXPECT_EQ(in_quotes(name_of(slot)), results[slot]) << "slot " << slot;
  EXPECT_EQ(quote_name_in_slot(count + 500, "far"), in_quotes("far"));
}

TEST(QuoteSlots, SameSlotIsReused) {
  const std::string long_name(1000, 'q');
  const char* first = quote_name_in_slot(3, long_name.c_str());
  const char* other = quote_name_in_slot(4, "other");
  EXPECT_EQ(quote_name_in_slot(3, "short"), first);
  EXPECT_STREQ(first, "`short'");
  EXPECT_STREQ(other, "`other'");
  EXPECT_EQ(quote_name_in_slot(3, (long_name + "!").c_str()),
            in_quotes(long_name + "!"));
}

TEST(QuoteSlots, SettingsAndExplicitLengths) {
  quote_settings settings;
  settings.style = style_c;
  settings.also_escape['b' / 32] |= 1u << ('b' % 32);
  EXPECT_STREQ(quote_into_slot(2, "a\0b\"", 4, settings), "\"a\\000\\b\\\"\"");
  EXPECT_STREQ(quote_into_slot(2, "a\0b", QUOTE_ZERO_TERMINATED, settings),
               "\"a\"");
  EXPECT_STREQ(quote_in_slot_styled(2, style_shell, "a b"), "'a b'");
  EXPECT_STREQ(quote_in_slot_styled(2, style_escape, "b\n"), "b\\n");
}

// errno may carry a failed call's error to the diagnostic that quotes a name.
TEST(QuoteSlots, ErrorNumberIsKept) {
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const std::string undecodable = std::string(600, '\xff') + "\xe2\x82";
  errno = ENOENT;
  quote_name_in_slot(900, undecodable.c_str());  // grows table and buffer
  EXPECT_EQ(errno, ENOENT);
  quote_name(undecodable.c_str());
  EXPECT_EQ(errno, ENOENT);
  setlocale(LC_ALL, "C");
}

TEST(QuoteSlotsDeathTest, SizeOverflowExhaustsMemory) {
  // Only a size type as narrow as int can overflow: the table's bytes for
  // INT_MAX + 1 slots fit easily in 64 bits.
  if (sizeof(size_t) > sizeof(int))
    GTEST_SKIP() << "slot table cannot outgrow a 64-bit size type";
  EXPECT_EXIT(
      {
        program_name = "prog";
        quote_name_in_slot(INT_MAX, "x");
      },
      ExitedWithCode(1), "prog: memory exhausted\n$");
}

}  // namespace
