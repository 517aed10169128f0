// SPDX-License-Identifier: MIT
#include "pidwalk/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "pidwalk/command_text.h"

int32_t first_pid = 0;
int32_t end_pid = 33000;
bool show_all = true;

namespace {

constexpr char banner[] =
    "pidwalk " RELEASE_VERSION " " RELEASE_DATE
    "\n"
    "Lists running processes by probing /proc number by number.\n"
    "\n";

constexpr char usage[] =
    "Usage: pidwalk [ option(s) ]\n"
    "\n"
    "Will try to list all running processes (including hidden ones) by\n"
    "expliticly checking the /proc/ filesystem.\n"
    "\n"
    "Swapped-out processes are printed in paranthesis.\n"
    "\n"
    "This utility works very well with some rootkits, e.g.\n"
    "suckit 1.3e, which inserts a linux kernel module to perform\n"
    "process hiding.\n"
    "\n"
    "Options:\n"
    "  -bNUMBER  first PID to check (default is 0)\n"
    "  -d        only print hidden processes\n"
    "  -eNUMBER  last PID to check (default is 33000)\n"
    "  -h        print help\n"
    "  -v        print version\n"
    "\n";

// NUMBER follows the option letter in the same argument; 0 and below
// (also what text without digits reads as) are refused.
int32_t positive_number_or_exit(const char* text, const char* message) {
  int32_t value = clamped_atoi(text);
  if (value <= 0) {
    fputs(message, stderr);
    exit(1);
  }
  return value;
}

// The letter is the user's: a byte that the terminal would act on is shown
// escaped, as in a command text.
[[noreturn]] void reject_option(char letter) {
  const char text[] = {letter, '\0'};
  fputs("Unknown option -", stdout);
  put_command_text(text, stdout);
  fputs("\n\n", stdout);
  print_banner();
  print_usage();
  exit(1);
}

}  // namespace

int32_t clamped_atoi(const char* text) {
  // strtoll itself saturates at the 64-bit range, which contains every
  // 32-bit value on both architectures.
  long long value = strtoll(text, nullptr, 10);
  return static_cast<int32_t>(
      std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

void print_banner() { fputs(banner, stderr); }

void print_usage() { fputs(usage, stderr); }

void parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') continue;  // not an option: ignored
    switch (arg[1]) {             // only the letter counts: -dx is -d
      case 'b':
        first_pid = positive_number_or_exit(
            arg + 2, "error: invalid number, use format -bNUMBER, e.g. -b10\n");
        break;
      case 'e':
        end_pid = positive_number_or_exit(
            arg + 2, "error: invalid number, use format -eNUMBER, e.g. -e10\n");
        break;
      case 'd':
        show_all = false;
        break;
      case 'h':
        print_banner();
        print_usage();
        exit(0);
      case 'v':
        print_banner();
        exit(0);
      default:
        reject_option(arg[1]);  // a lone "-" gives its terminating zero
    }
  }
  if (end_pid < first_pid) {
    fputs("error: invalid PID-range\n", stderr);
    exit(1);
  }
}
