// SPDX-License-Identifier: MIT
#include "pidwalk/command_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"

namespace {

// Captures in memory what put_command_text writes. The text goes in through c_str(), so a case can
// hold no zero byte: everything after it would be lost.
std::string shown(const std::string& text) {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&bytes, &size);
  if (stream == nullptr) return "(no stream)";
  put_command_text(text.c_str(), stream);
  // Closing flushes the stream and brings bytes and size up to date, so it must come before they
  // are read. The buffer outlives the stream and is the caller's to free.
  fclose(stream);
  std::string result(bytes, size);
  free(bytes);
  return result;
}

struct text_case {
  const char* what;
  std::string text, in_c, in_utf8;
};

// Named by what it holds: the text itself would reach the terminal raw.
void PrintTo(const text_case& c, std::ostream* os) { *os << c.what; }

const text_case cases[] = {
    {"ordinary", "sbin/init-2.0_x", "sbin/init-2.0_x", "sbin/init-2.0_x"},
    {"escape sequences, bell, carriage return, tab",
     "ctl\x1b[31mRED\x1b[0m\a\r\ttab",
     "ctl\\033[31mRED\\033[0m\\a\\r\\ttab",
     "ctl\\033[31mRED\\033[0m\\a\\r\\ttab"},
    {"the other lettered controls", "\b\v\f", "\\b\\v\\f", "\\b\\v\\f"},
    {"controls without a letter, and DEL", "\x01\x1f\x7f", "\\001\\037\\177",
     "\\001\\037\\177"},
    {"a backslash, not to be taken for an escape", "a\\033b", "a\\\\033b",
     "a\\\\033b"},
    {"line feeds, within and at the end", "one\ntwo\n", "one\\ntwo\\n",
     "one\\ntwo\\n"},
    {"printable UTF-8", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
     "caf\\303\\251 \\346\\227\\245 \\360\\237\\230\\200",
     "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
    {"bytes that begin no character", "\xff\x80x", "\\377\\200x",
     "\\377\\200x"},
    {"a sequence cut short by ASCII", "\xc3(", "\\303(", "\\303("},
    {"a sequence cut short by the end", "x\xe2\x82", "x\\342\\202",
     "x\\342\\202"},
    {"an overlong slash and a surrogate", "\xc0\xaf\xed\xa0\x80",
     "\\300\\257\\355\\240\\200", "\\300\\257\\355\\240\\200"},
    {"a C1 control (CSI)", "\xc2\x9b" "31m", "\\302\\23331m",
     "\\302\\23331m"},
    {"bidirectional overrides and isolates", "a\xe2\x80\xae" "b\xe2\x81\xa6",
     "a\\342\\200\\256b\\342\\201\\246", "a\\342\\200\\256b\\342\\201\\246"},
    {"a line separator", "\xe2\x80\xa8", "\\342\\200\\250",
     "\\342\\200\\250"},
};

class CommandText : public testing::TestWithParam<text_case> {
 protected:
  // The locale belongs to the whole process, so it is put back for whatever test runs next.
  void TearDown() override { setlocale(LC_CTYPE, "C"); }

  // Classifies in locale from now on; false where it is not installed.
  static bool use_locale(const char* locale) {
    // With the flag already set, put_command_text does not load the environment's locale over the
    // one chosen here.
    text_locale_loaded = true;
    return setlocale(LC_CTYPE, locale) != nullptr;
  }
};

TEST_P(CommandText, InTheCLocale) {
  ASSERT_TRUE(use_locale("C"));
  EXPECT_EQ(shown(GetParam().text), GetParam().in_c);
}

TEST_P(CommandText, InAUtf8Locale) {
  if (!use_locale("C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
  EXPECT_EQ(shown(GetParam().text), GetParam().in_utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, CommandText, testing::ValuesIn(cases));

// The environment's locale, loaded only once a byte outside ASCII needs it.
TEST(CommandTextLocale, EnvironmentsOnFirstNeed) {
  // Run in a child because the flag, the locale and LC_ALL are all process-wide. The exit status
  // tells which check failed: 1 for ASCII text, 2 for the accented text, 3 for the flag.
  harness::run_result r = harness::run_in_child([] {
    text_locale_loaded = false;
    setlocale(LC_CTYPE, "C");
    setenv("LC_ALL", "C.UTF-8", 1);
    if (shown("ascii\ttab") != "ascii\\ttab" || text_locale_loaded) return 1;
    const std::string accented = "caf\xc3\xa9";
    // Asks whether the locale is installed without switching to it, which would spoil the check
    // below. Without it the two bytes of the accented letter, c3 a9, are expected as \303\251.
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    const bool utf8_installed = utf8 != locale_t{};
    if (utf8_installed) freelocale(utf8);
    if (shown(accented) != (utf8_installed ? accented : "caf\\303\\251"))
      return 2;
    return text_locale_loaded ? 0 : 3;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << harness::describe(r);
}

}  // namespace
