// SPDX-License-Identifier: MIT
// pidwalk: lists processes by probing /proc for every number of a range, and
// marks those whose /proc directory cannot be entered as hidden.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pidwalk/options.h"
#include "pidwalk/scan.h"

namespace {

// The listing is the program's whole result, so losing any of it (a full
// disk, a closed descriptor) must not end in success. Flushed rather than
// closed: a run that wrote nothing there has nothing to report.
void check_standard_output() {
  if (ferror(stdout) || fflush(stdout) != 0) {
    fputs("error: cannot write to standard output\n", stderr);
    _exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  atexit(check_standard_output);
  parse_options(argc, argv);
  scan_pids();
  return 0;
}
