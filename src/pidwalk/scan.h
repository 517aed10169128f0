// The scan: every process number of the range, one after the other.
#pragma once

#include <cstdint>

// Prints the range line, the header (unless -d), and a line for every
// process found (under -d only the hidden ones).
void scan_pids();

// True when /proc/PID cannot be made the working directory. The directory
// is left as the last successful change put it.
bool is_hidden(int32_t pid);

// The name field of a stat line, cut in place at the blank that follows it:
// the text from just after the first blank up to the next blank or the end.
// Empty when the line holds no blank.
char* stat_name_field(char* stat_line);
