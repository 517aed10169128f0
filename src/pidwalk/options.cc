#include "pidwalk/options.h"

#include <cstdio>
#include <cstdlib>

#include "pidwalk/clamped_atoi.h"
#include "pidwalk/settings.h"
#include "pidwalk/usage.h"

namespace {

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

[[noreturn]] void reject_option(char letter) {
  printf("Unknown option -%c\n\n", letter);
  print_banner();
  print_usage();
  exit(1);
}

}  // namespace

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
}

void check_pid_range() {
  if (end_pid < first_pid) {
    fputs("error: invalid PID-range\n", stderr);
    exit(1);
  }
}
