// SPDX-License-Identifier: MIT
// The command line, pidwalk [ option(s) ], and the three settings it sets
// for the scan.
#pragma once

#include <cstdint>

extern int32_t first_pid;  // first process number probed
extern int32_t end_pid;    // the scan stops before this number
extern bool show_all;      // off under -d: only hidden processes are printed

// Sets the settings from the arguments, taken from left to right, then
// refuses a range whose end lies below its start; or ends the program:
// after -h or -v with 0, after a bad option or range with 1.
void parse_options(int argc, char** argv);

// The banner and the usage text, both on standard error.
void print_banner();
void print_usage();

// An option's number, read the way the C library's atoi reads it: leading
// white space, an optional sign, then decimal digits up to the first
// non-digit; text without digits gives 0. A value beyond the 32-bit range
// is clamped to it, where atoi on a 64-bit host would truncate it, so that
// the result does not depend on the architecture.
int32_t clamped_atoi(const char* text);
