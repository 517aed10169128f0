// SPDX-License-Identifier: MIT
// Preloaded into the probe by the harness's tests: tells on standard output,
// before the probe reports, that the library was loaded.
#include <unistd.h>

__attribute__((constructor)) static void announce() {
  if (write(STDOUT_FILENO, "preloaded\n", 10) < 0) {
    // The probe's report will lack the line.
  }
}
