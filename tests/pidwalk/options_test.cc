// SPDX-License-Identifier: MIT
// Options, messages and the range rules. Every range that is scanned here
// lies where no process can be (above the largest possible process number,
// or pid 0 alone), so these runs need no namespace of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// RELEASE_VERSION and RELEASE_DATE must expand to string literals, as they are joined to their
// neighbours at compile time. The blank line at the end lets the usage text follow directly; the
// tables expect both on standard error, even for -h, which exits with 0.
const std::string banner =
    "pidwalk " RELEASE_VERSION " " RELEASE_DATE
    "\n"
    "Lists running processes by probing /proc number by number.\n"
    "\n";

// Compared byte for byte with what pidwalk prints, so spelling, line breaks and the blank line at
// the end all count.
const std::string usage =
    "Usage: pidwalk [ option(s) ]\n\nWill try to list all running processes "
    "(including hidden ones) by\nexpliticly checking the /proc/ filesystem."
    "\n\nSwapped-out processes are printed in paranthesis.\n\nThis utility "
    "works very well with some rootkits, e.g.\nsuckit 1.3e, which inserts a "
    "linux kernel module to perform\nprocess hiding.\n\nOptions:\n  -bNUMBER  "
    "first PID to check (default is 0)\n  -d        only print hidden "
    "processes\n  -eNUMBER  last PID to check (default is 33000)\n  -h      "
    "  print help\n  -v        print version\n\n";

// Expected for zero, a negative number, no digits, or nothing after the letter. "-b" "10" falls
// under the last, since the number must be in the same word.
const std::string bad_b =
    "error: invalid number, use format -bNUMBER, e.g. -b10\n";
const std::string bad_e =
    "error: invalid number, use format -eNUMBER, e.g. -e10\n";
const std::string bad_range = "error: invalid PID-range\n";
// Follows the range line in a full listing; the rows with -d expect the range line alone.
const std::string header = "  PID COMMAND\n";

// FROM and TO are the bounds after clamping, not the words given: -b99999999999 is expected as
// 2147483647.
std::string range_line(const std::string& from, const std::string& to) {
  return "Checking pids from " + from + " to " + to + "\n";
}

struct option_case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out, err;
};

// GoogleTest finds this by the argument's type when it describes a parameter, so it has to share
// option_case's namespace. Without it a failure would show a raw dump of the bytes.
void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }

class Options : public testing::TestWithParam<option_case> {};

TEST_P(Options, StatusAndStreams) {
  const option_case& c = GetParam();
  harness::run_spec invocation;
  invocation.program = harness::program_path("pidwalk");
  invocation.argv = {"pidwalk"};
  invocation.argv.insert(invocation.argv.end(), c.args.begin(), c.args.end());
  EXPECT_RUN(harness::run(invocation), c.status, c.out, c.err);
}

const std::string none;

INSTANTIATE_TEST_SUITE_P(
    /* no prefix */, Options,
    testing::Values(
        option_case{"Help", {"-h"}, 0, none, banner + usage},
        option_case{"HelpThenV", {"-hv"}, 0, none, banner + usage},
        option_case{"Version", {"-v"}, 0, none, banner},
        option_case{"VersionThenH", {"-vh"}, 0, none, banner},
        option_case{
            "Unknown", {"-x"}, 1, "Unknown option -x\n\n", banner + usage},
        option_case{"UnknownLong",
                    {"--help"},
                    1,
                    "Unknown option --\n\n",
                    banner + usage},
        option_case{"LoneDash", {"-"}, 1, "Unknown option -\n\n", banner + usage},
        // The letter is the user's: escaped, on one line.
        option_case{"ControlLetter", {"-\x1b[2J"}, 1, "Unknown option -\\033\n\n",
                    banner + usage},
        option_case{"LineFeedLetter", {"-\n"}, 1, "Unknown option -\\n\n\n",
                    banner + usage},
        option_case{"DashBZero", {"-b0"}, 1, none, bad_b},
        option_case{"DashBNegative", {"-b-5"}, 1, none, bad_b},
        option_case{"DashBNoDigits", {"-bx10"}, 1, none, bad_b},
        option_case{"DashBEmpty", {"-b"}, 1, none, bad_b},
        option_case{"DashBNumberApart", {"-b", "10"}, 1, none, bad_b},
        // atoi would truncate this to 1 on a 64-bit host; clamped it is
        // the smallest integer.
        option_case{"DashBClampedBelow", {"-b-4294967295"}, 1, none, bad_b},
        option_case{"DashEZero", {"-e0"}, 1, none, bad_e},
        option_case{"DashENegative", {"-e-1"}, 1, none, bad_e},
        option_case{"DashENoDigits", {"-eabc"}, 1, none, bad_e},
        option_case{"DashEEmpty", {"-e"}, 1, none, bad_e},
        option_case{"RangeReversed", {"-b10", "-e5"}, 1, none, bad_range},
        option_case{"RangeReversedClamped",
                    {"-b99999999999", "-e2147483646"},
                    1,
                    none,
                    bad_range},
        option_case{"RangeEmpty",
                    {"-b5", "-e5"},
                    0,
                    range_line("5", "5") + header,
                    none},
        option_case{
            "PidZeroOnly", {"-e1"}, 0, range_line("0", "1") + header, none},
        option_case{"ClampedAbove",
                    {"-b99999999999", "-e99999999999"},
                    0,
                    range_line("2147483647", "2147483647") + header,
                    none},
        // Truncated as atoi does on a 64-bit host, -e would read 1.
        option_case{"DashEClampedAbove",
                    {"-b2147483646", "-e4294967297"},
                    0,
                    range_line("2147483646", "2147483647") + header,
                    none},
        option_case{"BlanksSignAndTrailer",
                    {"-b \t\n+2147483000", "-e2147483001xyz"},
                    0,
                    range_line("2147483000", "2147483001") + header,
                    none},
        option_case{"LaterReplacesEarlier",
                    {"-b7", "-e9", "-b2147483000", "-e2147483002"},
                    0,
                    range_line("2147483000", "2147483002") + header,
                    none},
        option_case{"NonOptionsIgnored",
                    {"10", "-b2147483000", "list", "", "-e2147483001", "x-y"},
                    0,
                    range_line("2147483000", "2147483001") + header,
                    none},
        option_case{"DashDOnlyTheRangeLine",
                    {"-d", "-b2147483000", "-e2147483010"},
                    0,
                    range_line("2147483000", "2147483010"),
                    none},
        option_case{"DashDIgnoresWhatFollows",
                    {"-b2147483000", "-dx", "-e2147483010"},
                    0,
                    range_line("2147483000", "2147483010"),
                    none},
        option_case{"FirstErrorEndsDashB", {"-b0", "-h"}, 1, none, bad_b},
        option_case{"FirstErrorEndsDashE", {"-e0", "-x"}, 1, none, bad_e},
        option_case{"FirstErrorEndsUnknown",
                    {"-x", "-b0"},
                    1,
                    "Unknown option -x\n\n",
                    banner + usage},
        option_case{"HelpBeforeError", {"-h", "-b0"}, 0, none, banner + usage},
        option_case{"RangeCheckedLast", {"-b10", "-e5", "-v"}, 0, none, banner},
        option_case{
            "OptionErrorBeforeRange", {"-b10", "-e5", "-e0"}, 1, none, bad_e}),
    [](const testing::TestParamInfo<option_case>& param) {
      return std::string(param.param.name);
    });

// A listing that cannot be written is a failure, told on standard error; a
// run that writes nothing there has nothing to tell.
TEST(Output, FailedWriteOfStandardOutputIsReported) {
  const std::string lost = "error: cannot write to standard output\n";
  struct output_case {
    std::vector<std::string> args;
    harness::stream out;
    int status;
    std::string err;
  };
  // A valid range, so the failed output is the only reason for these runs to exit with 1.
  const std::vector<std::string> scan = {"-b2147483000", "-e2147483001"};
  // What decides is whether the run prints to standard output. -x puts its "Unknown option" line
  // there, so the loss is reported after banner and usage; -d still has its range line to lose.
  // -h, -v, -b0 and the reversed range write to standard error alone, so they keep their usual
  // status and text.
  const output_case cases[] = {
      {scan, harness::stream::DEV_FULL, 1, lost},
      {scan, harness::stream::CLOSED, 1, lost},
      {{"-d", "-b2147483000", "-e2147483001"},
       harness::stream::DEV_FULL,
       1,
       lost},
      {{"-x"}, harness::stream::DEV_FULL, 1, banner + usage + lost},
      {{"-x"}, harness::stream::CLOSED, 1, banner + usage + lost},
      {{"-h"}, harness::stream::DEV_FULL, 0, banner + usage},
      {{"-v"}, harness::stream::CLOSED, 0, banner},
      {{"-b0"}, harness::stream::DEV_FULL, 1, bad_b},
      {{"-b10", "-e5"}, harness::stream::CLOSED, 1, bad_range},
  };
  for (const auto& c : cases) {
    harness::run_spec invocation;
    invocation.program = harness::program_path("pidwalk");
    invocation.argv = {"pidwalk"};
    invocation.argv.insert(invocation.argv.end(), c.args.begin(),
                           c.args.end());
    invocation.out = c.out;
    // The stream is added because the same words appear with both: the scan and -x each run once
    // closed and once on /dev/full.
    SCOPED_TRACE(testing::PrintToString(invocation.argv) +
                 (c.out == harness::stream::CLOSED ? " >&-" : " >/dev/full"));
    EXPECT_RUN(harness::run(invocation), c.status, "", c.err);
  }
}

}  // namespace
