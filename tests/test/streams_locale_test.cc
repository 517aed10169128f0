// SPDX-License-Identifier: MIT
// Standard streams, the locale and running out of memory.
#include <sys/resource.h>
#include <sys/stat.h>

#include "test_runs.h"

namespace {

// The cases cover a true result, two false ones and a syntax error; each must keep its status, and
// the error its message, with descriptor 1 closed.
TEST(Streams, ClosedStandardOutputIsNoFailure) {
  for (const test_case& c : std::vector<test_case>{
           {{"x"}, 0},
           {{""}, 1},
           {{}, 1},
           {{"a", "b", "c"}, 2, "test: b: binary operator expected\n"}}) {
    SCOPED_TRACE(show(c.args));
    harness::run_spec invocation = test_invocation(c.args);
    invocation.out = harness::stream::CLOSED;
    EXPECT_RUN(harness::run(invocation), c.status, "", c.err);
  }
}

// Writes to a full device fail with ENOSPC, so a program that wrote there and checked the result
// could not end with status 0 and no message.
TEST(Streams, FullStandardOutputIsNeverWritten) {
  harness::run_spec invocation = test_invocation({"x", "-a", "-n", "y"});
  invocation.out = harness::stream::DEV_FULL;
  EXPECT_RUN(harness::run(invocation), 0, "", "");
}

// The same syntax error as in the closed-output test, but its message has nowhere to go; the
// status alone must still report it.
TEST(Streams, ClosedStandardErrorStillGivesStatusTwo) {
  harness::run_spec invocation = test_invocation({"a", "b", "c"});
  invocation.err = harness::stream::CLOSED;
  EXPECT_RUN(harness::run(invocation), 2, "", "");
}

// The long word is the one the error message has to quote, so the allocation fails while a
// different error is being reported. Its 130000 bytes stay just under Linux's limit of 131072 for
// a single argument.
TEST(Streams, RunningOutOfMemoryGivesStatusTwo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own mappings exceed any small data limit";
#endif
  // Quoting this word needs a buffer of four times its length.
  harness::run_spec invocation =
      test_invocation({"abc", std::string(130000, '\x01')});
  invocation.setup = [] {
    // Soft and hard limit are both 262144 bytes, about half of the 520000 that quoting needs (4
    // times 130000). Raising the limit or shortening the word much would let the allocation
    // succeed.
    const rlimit limit = {256 << 10, 256 << 10};
    return setrlimit(RLIMIT_DATA, &limit) == 0;
  };
  EXPECT_RUN(harness::run(invocation), 2, "", "test: memory exhausted\n");
}

// The list holds only the given variables and PATH, so an empty env names no locale at all.
harness::run_result run_in(const std::vector<std::string>& env,
                           const std::vector<std::string>& args) {
  harness::run_spec invocation = test_invocation(args);
  invocation.env = env;
  invocation.env.push_back("PATH=/usr/bin:/bin");
  return harness::run(invocation);
}

// The locale is set up late, but every result is the one it gives.
TEST(Locale, QuotingFollowsTheEnvironmentsLocale) {
  const std::string e_acute = "\xc3\xa9";
  const std::vector<std::string> utf8[] = {{"LC_ALL=C.UTF-8"},
                                           {"LANG=C.UTF-8"},
                                           {"LC_CTYPE=C.UTF-8"},
                                           {"LANG=C", "LC_CTYPE=C.UTF-8"}};
  const std::vector<std::string> c[] = {{"LC_ALL=C"},
                                        {},
                                        {"LANG=C.UTF-8", "LC_ALL=C"},
                                        {"LANG=C"},
                                        {"LC_ALL=xx_NOWHERE.UTF-8"}};
  struct message {
    std::vector<std::string> args;
    std::string in_utf8, in_c;
  };
  const message messages[] = {
      {{"abc", e_acute},
       "test: missing argument after `" + e_acute + "'\n",
       "test: missing argument after `\\303\\251'\n"},
      {{"x", "=", "x", e_acute},
       "test: extra argument `" + e_acute + "'\n",
       "test: extra argument `\\303\\251'\n"},
      {{e_acute, "-eq", "1"},
       "test: invalid integer `" + e_acute + "'\n",
       "test: invalid integer `\\303\\251'\n"},
      {{"x", "=", "x", "\xff" + e_acute},
       "test: extra argument `\\377" + e_acute + "'\n",
       "test: extra argument `\\377\\303\\251'\n"},
      // The words shown without quotes are escaped the same way.
      {{"a", "\xff" + e_acute, "c"},
       "test: \\377" + e_acute + ": binary operator expected\n",
       "test: \\377\\303\\251: binary operator expected\n"},
      {{"(", "x", "-a", "x", e_acute},
       "test: ')' expected, found " + e_acute + "\n",
       "test: ')' expected, found \\303\\251\n"},
  };
  for (const auto& m : messages) {
    SCOPED_TRACE(show(m.args));
    for (const auto& env : utf8)
      EXPECT_RUN(run_in(env, m.args), 2, "", m.in_utf8);
    for (const auto& env : c) EXPECT_RUN(run_in(env, m.args), 2, "", m.in_c);
  }
}

// A locale of single bytes in which byte 0xA0 is a blank and the tab is
// not, made with the C library's locale compiler from sources written here.
class BlankLocale : public testing::Test {
 protected:
  // Runs once for the suite, so the locale is compiled a single time and shared by its tests.
  static void SetUpTestSuite() {
    dir = std::make_unique<harness::temp_dir>();
    std::string charmap =
        "<code_set_name> BLANKY\n<escape_char> /\n<mb_cur_min> 1\n"
        "<mb_cur_max> 1\nCHARMAP\n";
    // Maps every byte to the code point of the same number; for 160 the line is "<U00A0> /xa0".
    for (int i = 0; i < 256; ++i) {
      char line[32];
      snprintf(line, sizeof line, "<U%04X> /x%02x\n", i, i);
      charmap += line;
    }
    charmap += "END CHARMAP\n";
    // The tab is in "space" but not in "blank", so a program that tested for white space instead
    // of blanks would be caught. 0xA0 is in "print" too, which keeps it unescaped in messages.
    const std::string source =
        "LC_CTYPE\n"
        "upper <U0041>..<U005A>\nlower <U0061>..<U007A>\n"
        "digit <U0030>..<U0039>\n"
        "space <U0020>;<U0009>;<U000A>;<U000B>;<U000C>;<U000D>;<U00A0>\n"
        "blank <U0020>;<U00A0>\n"
        "print <U0020>..<U007E>;<U00A0>..<U00FF>\n"
        "END LC_CTYPE\n";
    harness::write_file(*dir / "charmap", charmap);
    harness::write_file(*dir / "source", source);
    harness::run_spec invocation;
    invocation.program = "/usr/bin/localedef";
    // With "-c" localedef writes its output despite warnings; the source defines LC_CTYPE alone.
    invocation.argv = {"localedef",      "-c", "-f",
                       *dir / "charmap", "-i", *dir / "source",
                       *dir / "blanky"};
    // The result is ignored on purpose: SetUp looks for the compiled file and skips the test if
    // there is none.
    harness::run(invocation);
  }
  static void TearDownTestSuite() { dir.reset(); }

  void SetUp() override {
    struct stat st;
    if (stat((*dir / "blanky/LC_CTYPE").c_str(), &st) != 0)
      GTEST_SKIP() << "localedef could not make the test locale";
  }

  // LOCPATH makes the C library search the temporary directory, where "blanky" must match the
  // output name given to localedef.
  static std::vector<std::string> blanky() {
    return {"LOCPATH=" + dir->path(), "LC_ALL=blanky"};
  }

  static inline std::unique_ptr<harness::temp_dir> dir;
};

TEST_F(BlankLocale, LocaleBlanksSurroundIntegers) {
  // The literal is split because a hex escape takes every hex digit that follows: "\xa012" would
  // be one escape, not a byte and two digits.
  const std::vector<std::string> around = {
      "\xa0"
      "12\xa0",
      "-eq", "12"};
  EXPECT_RUN(run_in(blanky(), around), 0, "", "");
  EXPECT_RUN(run_in(blanky(), {"12", "-eq", "\xa0\xa0+12"}), 0, "", "");
  // The blank is trimmed around a number but counted by "-l": the length is 1, equal to the right
  // side's 1.
  EXPECT_RUN(run_in(blanky(), {"-l", "\xa0", "-eq",
                               "\xa0"
                               "1"}),
             0, "", "");
  // In C the byte is neither blank nor printable, so the same word is refused and shown as \240,
  // directly followed by the digits 12.
  EXPECT_RUN(run_in({"LC_ALL=C"}, around), 2, "",
             "test: invalid integer `\\24012\\240'\n");
  EXPECT_RUN(run_in(blanky(), {"\t12", "-eq", "12"}), 2, "",
             "test: invalid integer `\\t12'\n");
  EXPECT_RUN(run_in(blanky(), {"12", "-eq", "12\t"}), 2, "",
             "test: invalid integer `12\\t'\n");
  // The counterpart to the two refusals above: in C the tab is a blank, so the locale alone makes
  // the difference.
  EXPECT_RUN(run_in({"LC_ALL=C"}, {"\t12\t", "-eq", "12"}), 0, "", "");
  // Blank in this locale, and printable, so quoted as it is.
  EXPECT_RUN(run_in(blanky(), {"\xa0x", "-eq", "1"}), 2, "",
             "test: invalid integer `\xa0x'\n");
  // Blanks are allowed only around the digits, not between them, even when the locale defines
  // them.
  EXPECT_RUN(run_in(blanky(), {"1\xa0"
                               "2",
                               "-eq", "12"}),
             2, "",
             "test: invalid integer `1\xa0"
             "2'\n");
}

}  // namespace
