// SPDX-License-Identifier: MIT
// pidwalk's options, from any argument vector: the settings, the messages
// and the exit status must be the ones the command line asks for, and no
// word may crash the parser. The scan itself is not run.
// Input: zero-separated words, the arguments after the program name.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "escaped_words.h"
#include "exit_trap.h"
#include "input_words.h"
#include "pidwalk/options.h"

namespace {

// Kept as a copy of its own, misspellings included, and compared byte for byte with what
// print_usage writes at start-up. A change to the text must be made in both places, or the fuzzer
// aborts before its first input.
const std::string usage =
    "Usage: pidwalk [ option(s) ]\n\nWill try to list all running processes "
    "(including hidden ones) by\nexpliticly checking the /proc/ filesystem."
    "\n\nSwapped-out processes are printed in paranthesis.\n\nThis utility "
    "works very well with some rootkits, e.g.\nsuckit 1.3e, which inserts a "
    "linux kernel module to perform\nprocess hiding.\n\nOptions:\n  -bNUMBER"
    "  first PID to check (default is 0)\n  -d        only print hidden "
    "processes\n  -eNUMBER  last PID to check (default is 33000)\n  -h      "
    "  print help\n  -v        print version\n\n";
// Filled once by LLVMFuzzerInitialize from the program's own output, because only its first line
// and its ending are fixed here. expected() needs it for -h, -v and unknown options.
std::string banner;

// status counts only when exited is true; first, end and show_all are compared only when it is
// false.
struct outcome {
  bool exited;
  int status;
  std::string out, err;
  int32_t first, end;
  bool show_all;
};

// What atoi reads, clamped to 32 bits.
int32_t atoi_clamped(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t value = 0;
  for (; '0' <= *p && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // The cap lies beyond both 32-bit limits, and ten times it plus nine still fits in 64 bits, so
    // no run of digits can overflow. "-99999999999999" stops at the cap, is negated, and comes out
    // as INT32_MIN.
    if (value > INT64_C(1) << 40) value = INT64_C(1) << 40;  // far enough
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

outcome expected(const std::vector<std::string>& words) {
  outcome o{false, 0, "", "", 0, 33000, true};
  auto stop = [&](int status) {
    o.exited = true;
    o.status = status;
    return o;
  };
  for (const std::string& word : words) {
    const char* arg = word.c_str();
    if (arg[0] != '-') continue;
    switch (arg[1]) {
      case 'b':
      case 'e': {
        int32_t value = atoi_clamped(arg + 2);
        if (value <= 0) {
          o.err = std::string("error: invalid number, use format -") +
                  arg[1] + "NUMBER, e.g. -" + arg[1] + "10\n";
          return stop(1);
        }
        (arg[1] == 'b' ? o.first : o.end) = value;
        break;
      }
      case 'd':
        o.show_all = false;
        break;
      case 'h':
        o.err = banner + usage;
        return stop(0);
      case 'v':
        o.err = banner;
        return stop(0);
      default:
        o.out = "Unknown option -" + shown_escaped(std::string(arg + 1, arg[1] ? 1 : 0)) +
                "\n\n";
        o.err = banner + usage;
        return stop(1);
    }
  }
  if (o.end < o.first) {
    o.err = "error: invalid PID-range\n";
    return stop(1);
  }
  return o;
}

[[noreturn]] void fail(const char* what, const std::vector<std::string>& words,
                       const std::string& got) {
  fprintf(stderr, "pidwalk options property broken: %s\nwords:", what);
  for (const std::string& w : words) fprintf(stderr, " \"%s\"", w.c_str());
  fprintf(stderr, "\ngot: \"%s\"\n", got.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  banner = run_trapping_exit([] { print_banner(); }).err;
  // The first line is fixed, the rest free, then an empty line.
  const std::string first = "pidwalk " RELEASE_VERSION " " RELEASE_DATE "\n";
  // The size test comes before the second compare, whose start position would otherwise wrap
  // around and throw.
  if (banner.compare(0, first.size(), first) != 0 || banner.size() < 2 ||
      banner.compare(banner.size() - 2, 2, "\n\n") != 0) {
    fprintf(stderr, "pidwalk banner has the wrong form: \"%s\"\n",
            banner.c_str());
    abort();
  }
  std::string printed = run_trapping_exit([] { print_usage(); }).err;
  if (printed != usage) {
    fprintf(stderr, "pidwalk usage text differs: \"%s\"\n", printed.c_str());
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words =
      split_words({reinterpret_cast<const char*>(data), size}, 16);
  // These pointers lead into the strings of words, which must not be resized or destroyed while
  // argv is in use.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("pidwalk"));
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // The settings are globals that outlive one input, so they are put back to the defaults
  // expected() starts from. Otherwise a -d in one input would still hold in the next.
  first_pid = 0;
  end_pid = 33000;
  show_all = true;
  trapped_run run = run_trapping_exit([&] {
    parse_options(static_cast<int>(argv.size() - 1), argv.data());
  });

  outcome want = expected(words);
  if (run.exited != want.exited || (run.exited && run.status != want.status))
    fail("wrong exit", words, run.exited ? std::to_string(run.status)
                                         : "returned");
  if (run.out != want.out) fail("wrong standard output", words, run.out);
  if (run.err != want.err) fail("wrong standard error", words, run.err);
  if (!run.exited &&
      (first_pid != want.first || end_pid != want.end ||
       show_all != want.show_all))
    fail("wrong settings", words,
         std::to_string(first_pid) + " " + std::to_string(end_pid) + " " +
             std::to_string(show_all));
  return 0;
}
