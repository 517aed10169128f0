// SPDX-License-Identifier: MIT
#include "support/quote_engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// Switches the whole locale for one scope and goes back to "C" after it.
class scoped_locale {
 public:
  explicit scoped_locale(const char* name) {
    EXPECT_NE(setlocale(LC_ALL, name), nullptr) << "locale " << name;
  }
  ~scoped_locale() { setlocale(LC_ALL, "C"); }
};

quote_settings settings_for(quote_style style) {
  quote_settings settings;
  settings.style = style;
  return settings;
}

// The whole quoted form of text, given by explicit length so that zero
// bytes count; measured first, then written.
std::string quoted(std::string_view text, const quote_settings& settings) {
  size_t length = quote_into_buffer(nullptr, 0, text.data(), text.size(),
                                    settings);
  std::string form(length + 1, 'X');
  EXPECT_EQ(quote_into_buffer(form.data(), form.size(), text.data(),
                              text.size(), settings),
            length);
  EXPECT_EQ(form[length], '\0');
  form.pop_back();
  return form;
}

std::string quoted(std::string_view text, quote_style style) {
  return quoted(text, settings_for(style));
}

struct style_case {
  quote_style style;
  std::string_view name;
  std::string_view in_c;
  std::string_view in_utf8;  // empty: as in_c
};

// Every case is checked in the C locale and in a UTF-8 one; the locale only
// matters for bytes outside printable ASCII.
void check_in_both_locales(const style_case& c) {
  std::string_view in_utf8 = c.in_utf8.empty() ? c.in_c : c.in_utf8;
  EXPECT_EQ(quoted(c.name, c.style), c.in_c)
      << "style " << quote_style_names[c.style] << " in C";
  scoped_locale utf8("C.UTF-8");
  EXPECT_EQ(quoted(c.name, c.style), in_utf8)
      << "style " << quote_style_names[c.style] << " in C.UTF-8";
}

// The examples that define the locale style, then what else it escapes.
constexpr style_case locale_cases[] = {
    {style_locale, "foo", "`foo'", ""},
    {style_locale, "it's", "`it\\'s'", ""},
    {style_locale, "a\\b", "`a\\\\b'", ""},
    {style_locale, "a\nb", "`a\\nb'", ""},
    {style_locale, "a\tb", "`a\\tb'", ""},
    {style_locale, "", "`'", ""},
    {style_locale, "\x01", "`\\001'", ""},
    {style_locale, "\xc3\xa9", "`\\303\\251'", "`\xc3\xa9'"},
    {style_locale, "\xff", "`\\377'", "`\\377'"},

    {style_locale, "\a\b\f\r\v", "`\\a\\b\\f\\r\\v'", ""},
    {style_locale, "`x`\"@?~#", "``x`\"@?~#'", ""},
    {style_locale, "a\0b"sv, "`a\\000b'", ""},
    {style_locale, "\x1f\x7f\x80", "`\\037\\177\\200'", ""},
    // Invalid, truncated and unprintable multibyte sequences: each bad byte
    // in octal, every valid printable character as it is.
    {style_locale, "\xc3(", "`\\303('", ""},
    {style_locale, "\xc3\xa9\xe2\x82", "`\\303\\251\\342\\202'",
     "`\xc3\xa9\\342\\202'"},
    {style_locale, "\xe2\x82\0x"sv, "`\\342\\202\\000x'", ""},
    {style_locale, "\xed\xa0\x80", "`\\355\\240\\200'", ""},  // surrogate
    {style_locale, "\xc0\x80", "`\\300\\200'", ""},           // overlong
    {style_locale, "\xc2\x85", "`\\302\\205'", ""},  // a control character
    {style_locale, "\xf0\x9f\x98\x80!", "`\\360\\237\\230\\200!'",
     "`\xf0\x9f\x98\x80!'"},
};

TEST(QuoteEngine, LocaleStyle) {
  for (const style_case& c : locale_cases) check_in_both_locales(c);
}

// How the other styles differ.
constexpr style_case other_style_cases[] = {
    {style_literal, "a\n'\\\0\xff`"sv, "a\n'\\\0\xff`"sv, ""},
    {style_literal, "", "", ""},

    {style_shell, "foo-1.2/x@y,%+:_]", "foo-1.2/x@y,%+:_]", ""},
    {style_shell, "", "''", ""},
    {style_shell, "a b", "'a b'", ""},
    {style_shell, "it's", "'it'\\''s'", ""},
    {style_shell, "a?", "'a?'", ""},
    {style_shell, "a\\b", "'a\\b'", ""},
    {style_shell, "a\nb", "'a\nb'", ""},
    {style_shell, "#x", "'#x'", ""},
    {style_shell, "x#~", "x#~", ""},
    {style_shell, "~", "'~'", ""},
    {style_shell, "{", "'{'", ""},
    {style_shell, "{}", "{}", ""},
    {style_shell, "a\x01\a\0\xc3\xa9"sv, "a\x01\a\0\xc3\xa9"sv, ""},

    {style_shell_always, "foo", "'foo'", ""},
    {style_shell_always, "", "''", ""},
    {style_shell_always, "it's", "'it'\\''s'", ""},
    {style_shell_always, "a\n\\\xff", "'a\n\\\xff'", ""},

    {style_c, "a\"b'", "\"a\\\"b'\"", ""},
    {style_c, "a\n\\\x01", "\"a\\n\\\\\\001\"", ""},
    // Written as "?" "?(" here: the compiler warns about trigraphs.
    {style_c, "?" "?(", "\"?\\?(\"", ""},
    {style_c, "??" "?>", "\"??\\?>\"", ""},
    {style_c, "??x?", "\"??x?\"", ""},
    {style_c, "\xc3\xa9", "\"\\303\\251\"", "\"\xc3\xa9\""},

    {style_escape, "it's \"x\"", "it's \"x\"", ""},
    {style_escape, "a\nb\x01", "a\\nb\\001", ""},
    {style_escape, "", "", ""},

    {style_clocale, "a\"b'`", "\"a\\\"b'`\"", ""},
    {style_clocale, "?" "?(", "\"?" "?(\"", ""},
    {style_clocale, "\xff", "\"\\377\"", ""},
};

TEST(QuoteEngine, OtherStyles) {
  for (const style_case& c : other_style_cases) check_in_both_locales(c);
}

TEST(QuoteEngine, StyleNamesInValueOrder) {
  EXPECT_STREQ(quote_style_names[style_literal], "literal");
  EXPECT_STREQ(quote_style_names[style_shell_always], "shell-always");
  EXPECT_STREQ(quote_style_names[style_clocale], "clocale");
  EXPECT_EQ(quote_style_names[style_clocale + 1], nullptr);
}

quote_settings escaping(quote_style style, std::string_view members) {
  quote_settings settings = settings_for(style);
  for (unsigned char c : members) settings.also_escape[c / 32] |= 1u << (c % 32);
  return settings;
}

TEST(QuoteEngine, AlsoEscape) {
  const std::string_view members = "a0'@\x01\n\xff"sv;
  struct {
    quote_style style;
    std::string_view name, form;
  } cases[] = {
      {style_locale, "abc", "`\\abc'"},
      {style_locale, "\0"sv, "`\\00\\0'"},  // the 0 of \000 is ordinary
      {style_locale, "'", "`\\\\''"},
      {style_locale, "@", "`\\@'"},         // printable, so ordinary
      {style_locale, "\x01\n\xff", "`\\001\\n\\377'"},
      {style_escape, "a'", "\\a\\'"},
      {style_c, "a", "\"\\a\""},
      {style_shell_always, "a'", "'a'\\'''"},
      {style_literal, "a\x01", "a\x01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quoted(c.name, escaping(c.style, members)), c.form)
        << quote_style_names[c.style];
}

// A shorter destination gets the first bytes of the form, and the zero only
// when the whole form fits before it.
TEST(QuoteEngine, CapacityLimitsWhatIsWritten) {
  const std::string_view full = "'a b'";  // shell starts over: counts restart
  for (size_t capacity = 0; capacity <= full.size() + 2; ++capacity) {
    char dest[16];
    memset(dest, 'X', sizeof dest);
    EXPECT_EQ(quote_into_buffer(dest, capacity, "a b", QUOTE_ZERO_TERMINATED,
                                settings_for(style_shell)),
              full.size());
    std::string expected(full.substr(0, capacity));
    if (capacity > full.size()) expected += '\0';
    EXPECT_EQ(std::string_view(dest, sizeof dest),
              expected + std::string(sizeof dest - expected.size(), 'X'))
        << "capacity " << capacity;
  }
}

TEST(QuoteEngine, ZeroTerminatedTextEndsAtItsZero) {
  char dest[16];
  EXPECT_EQ(quote_into_buffer(dest, sizeof dest, "a\0b", QUOTE_ZERO_TERMINATED,
                              settings_for(style_locale)),
            3u);
  EXPECT_STREQ(dest, "`a'");
}

TEST(QuoteEngine, ErrorNumberIsKept) {
  scoped_locale utf8("C.UTF-8");  // undecodable bytes make errno EILSEQ
  char dest[32];
  errno = EDOM;
  quote_into_buffer(dest, sizeof dest, "\xc3(\xe2\x82", QUOTE_ZERO_TERMINATED,
                    settings_for(style_locale));
  EXPECT_EQ(errno, EDOM);
}

}  // namespace
