// SPDX-License-Identifier: MIT
// The scan: every process number of the range, one after the other, each
// probed through its /proc files.
#pragma once

#include <cstdint>

// Prints the range line, the header (unless -d), and a line for every
// process found (under -d only the hidden ones), its command text escaped
// as put_command_text does.
void scan_pids();

// True when /proc/PID cannot be made the working directory. The directory
// is left as the last successful change put it.
bool is_hidden(int32_t pid);

// "/proc/PID", or "/proc/PID/FILE_NAME" when a file name is given, in the
// one path buffer that every call reuses: valid until the next call.
const char* proc_path(int32_t pid, const char* file_name = nullptr);

// Empties the line buffer, then, when FD is an open descriptor (not -1),
// fills it as one fgets of at most 1023 bytes would: up to and including the
// first line feed, or up to the end of the file, then a terminating zero. A
// failed read leaves the buffer empty. Returns the buffer, which every call
// reuses: valid until the next call.
char* read_first_line(int fd);

// The first occurrence of C in TEXT, or TEXT's terminating zero.
char* skip_to_char(char* text, char c);

// The name field of a stat line, cut in place at the blank that follows it:
// the text from just after the first blank up to the next blank or the end.
// Empty when the line holds no blank.
char* stat_name_field(char* stat_line);
