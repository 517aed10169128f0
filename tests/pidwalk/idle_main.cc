// SPDX-License-Identifier: MIT
// Stays alive until it is killed, for the scans to find. When descriptor 3
// is open, one byte on it tells the starter that the program now runs with
// its own command line in place.
#include <unistd.h>

int main() {
  if (write(3, "", 1) == 1) close(3);
  for (;;) pause();
}
