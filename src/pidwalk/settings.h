// The three settings: set by the options, read by the scan.
#pragma once

#include <cstdint>

extern int32_t first_pid;  // first process number probed
extern int32_t end_pid;    // the scan stops before this number
extern bool show_all;      // off under -d: only hidden processes are printed
