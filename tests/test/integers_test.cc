// SPDX-License-Identifier: MIT
// Integer comparison on the text itself, "-l" lengths, and "-t".
#include "test_runs.h"

namespace {

// Each of the six operators gets one true case (status 0) and one false case (status 1). The equal
// pair 2 and 2 is what separates -lt from -le and -gt from -ge.
TEST(Integers, EveryRelation) {
  expect_cases({
      {{"1", "-eq", "1"}, 0},
      {{"1", "-eq", "2"}, 1},
      {{"1", "-ne", "2"}, 0},
      {{"1", "-ne", "1"}, 1},
      {{"1", "-lt", "2"}, 0},
      {{"2", "-lt", "2"}, 1},
      {{"2", "-le", "2"}, 0},
      {{"3", "-le", "2"}, 1},
      {{"3", "-gt", "2"}, 0},
      {{"2", "-gt", "2"}, 1},
      {{"2", "-ge", "2"}, 0},
      {{"1", "-ge", "2"}, 1},
  });
}

// Blanks on either side, a sign and leading zeros leave the value alone, and minus zero equals
// zero. The long operands fit no 64-bit type: 18446744073709551616 is 2 to the 64th and would wrap
// to 0, making its -gt false. With 3000 nines against 2999, the number of digits alone decides.
TEST(Integers, AcceptedForms) {
  expect_cases({
      {{" 12 ", "-eq", "12"}, 0},
      {{"\t12\t", "-eq", " 12"}, 0},
      {{"+12", "-eq", "12"}, 0},
      {{"0012", "-eq", "12"}, 0},
      {{"-0", "-eq", "0"}, 0},
      {{"-000", "-eq", "+0"}, 0},
      {{"-5", "-lt", "-0"}, 0},
      {{"-0", "-lt", "0"}, 1},
      {{"-10", "-lt", "-9"}, 0},
      {{"99999999999999999999999", "-gt", "99999999999999999999998"}, 0},
      {{"-99999999999999999999999", "-lt", "-99999999999999999999998"}, 0},
      {{"18446744073709551616", "-gt", "18446744073709551615"}, 0},
      {{"-9223372036854775809", "-lt", "-9223372036854775808"}, 0},
      {{std::string(3000, '9'), "-gt", std::string(2999, '9')}, 0},
  });
}

// A malformed operand is an error, status 2, not a false result. With both sides bad, as in x and
// y, the message names x; y is named once the left side is valid. A newline or vertical tab is no
// blank here, and the message shows it escaped.
TEST(Integers, InvalidIntegersNameTheLeftWordFirst) {
  expect_cases({
      {{"1 2", "-eq", "12"}, 2, "test: invalid integer `1 2'\n"},
      {{"", "-eq", "0"}, 2, "test: invalid integer `'\n"},
      {{"+", "-eq", "0"}, 2, "test: invalid integer `+'\n"},
      {{"-", "-eq", "0"}, 2, "test: invalid integer `-'\n"},
      {{"+-1", "-eq", "-1"}, 2, "test: invalid integer `+-1'\n"},
      {{"- 1", "-eq", "-1"}, 2, "test: invalid integer `- 1'\n"},
      {{"0x10", "-eq", "16"}, 2, "test: invalid integer `0x10'\n"},
      {{"12abc", "-gt", "1"}, 2, "test: invalid integer `12abc'\n"},
      {{"1,000", "-gt", "1"}, 2, "test: invalid integer `1,000'\n"},
      {{"x", "-lt", "y"}, 2, "test: invalid integer `x'\n"},
      {{"1", "-lt", "y"}, 2, "test: invalid integer `y'\n"},
      {{"1", "-lt", "\n1"}, 2, "test: invalid integer `\\n1'\n"},
      {{"1", "-lt", "1\v"}, 2, "test: invalid integer `1\\v'\n"},
  });
}

// "-l" and the word after it act as one integer operand, on either side or both. The other side
// must still be a valid integer.
TEST(Integers, LengthOperands) {
  expect_cases({
      {{"-l", "abc", "-eq", "3"}, 0},
      {{"3", "-eq", "-l", "abc"}, 0},
      {{"-l", "abc", "-eq", "-l", "xyz"}, 0},
      {{"-l", "", "-eq", "0"}, 0},
      {{"-l", "ab", "-lt", "-l", "abc"}, 0},
      {{"-l", "\xc3\xa9", "-eq", "2"}, 0},  // bytes, not characters
      {{"-l", "abc", "-eq", "x"}, 2, "test: invalid integer `x'\n"},
      {{"x", "-eq", "-l", "abc"}, 2, "test: invalid integer `x'\n"},
      {{"-l", std::string(100000, 'a'), "-eq", "100000"}, 0},
  });
}

// The refusal is the same whichever side has the "-l", and its message names the operator.
TEST(Integers, FileComparisonsRefuseLengths) {
  expect_cases({
      {{"-l", "a", "-nt", "b"}, 2, "test: -nt does not accept -l\n"},
      {{"a", "-nt", "-l", "b"}, 2, "test: -nt does not accept -l\n"},
      {{"-l", "a", "-ot", "b"}, 2, "test: -ot does not accept -l\n"},
      {{"a", "-ot", "-l", "b"}, 2, "test: -ot does not accept -l\n"},
      {{"-l", "a", "-ef", "-l", "b"}, 2, "test: -ef does not accept -l\n"},
      {{"a", "-ef", "-l", "b"}, 2, "test: -ef does not accept -l\n"},
  });
}

// Replaces standard input alone, so descriptor 0 is a terminal while 1 stays the pipe from which
// output is captured.
harness::run_result run_on_terminal(const std::vector<std::string>& args) {
  harness::run_spec invocation = test_invocation(args);
  invocation.in = harness::stream::PTY;
  return harness::run(invocation);
}

TEST(Terminal, DescriptorsOnAPseudoTerminal) {
  EXPECT_RUN(run_on_terminal({"-t", "0"}), 0, "", "");
  EXPECT_RUN(run_on_terminal({"-t", " +0 "}), 0, "", "");
  EXPECT_RUN(run_on_terminal({"-t", "000"}), 0, "", "");
  EXPECT_RUN(run_on_terminal({"-t", "1"}), 1, "", "");  // a pipe
  // A well-formed integer that names no descriptor is false, status 1, not a syntax error.
  EXPECT_RUN(run_on_terminal({"-t", "-1"}), 1, "", "");
  EXPECT_RUN(run_on_terminal({"-t", "99999999999"}), 1, "", "");
  // A number beyond any descriptor does not wrap around to descriptor 0.
  EXPECT_RUN(run_on_terminal({"-t", "4294967296"}), 1, "", "");
  EXPECT_RUN(run_on_terminal({"-t", "99999999999999999999999"}), 1, "", "");
  // Negation turns the true result for descriptor 0 into status 1.
  EXPECT_RUN(run_on_terminal({"!", "-t", "0"}), 1, "", "");
  EXPECT_RUN(run_on_terminal({"-t"}), 0, "", "");  // the one-word form

  harness::run_spec invocation = test_invocation({"-t", "1"});
  invocation.out = harness::stream::PTY;
  EXPECT_EQ(harness::run(invocation).status, 0);
}

// The last case differs from a lone "-t", which is just a non-empty word and so true: after "-a"
// the operand is required.
TEST(Terminal, PipesAndClosedDescriptorsAreNoTerminals) {
  expect_cases({
      {{"-t", "0"}, 1},
      {{"-t", "2"}, 1},
      {{"-t", "9"}, 1},
      {{"-t", "x"}, 2, "test: invalid integer `x'\n"},
      {{"-t", ""}, 2, "test: invalid integer `'\n"},
      {{"-t", "0x0"}, 2, "test: invalid integer `0x0'\n"},
      {{"x", "-a", "-t"}, 2, "test: missing argument after `-t'\n"},
  });
}

}  // namespace
