// pidwalk: lists processes by probing /proc for every number of a range, and
// marks those whose /proc directory cannot be entered as hidden.
#include "pidwalk/options.h"
#include "pidwalk/scan.h"

int main(int argc, char** argv) {
  parse_options(argc, argv);
  check_pid_range();
  scan_pids();
  return 0;
}
