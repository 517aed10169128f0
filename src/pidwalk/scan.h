// SPDX-License-Identifier: MIT
// The scan: every process number of the range, one after the other, each
// probed through its /proc files.
#pragma once

#include <cstdint>

// Prints the range line, the header (unless -d), and a line for every
// process found (under -d only the hidden ones), its command text escaped
// as put_command_text does.
void scan_pids();

// "/proc/<pid>", or "/proc/<pid>/<file_name>" when a file name is given,
// in the one path buffer that every call reuses: valid until the next call.
const char* proc_path(int32_t pid, const char* file_name = nullptr);

// Empties the text buffer, then, when fd is an open descriptor (not -1),
// fills it with the file's bytes, at most 1023 of them, and a terminating
// zero: reading stops at the end of the file or once a zero byte, where
// what is shown of a command line ends, has come. A line feed is text like
// any other. A failed read leaves the buffer empty. Returns the buffer,
// which every call reuses: valid until the next call.
char* read_text(int fd);

// The first occurrence of c in text, or text's terminating zero.
char* skip_to_char(char* text, char c);

// The name field of a stat line, cut in place at the blank that follows it:
// the text from just after the first blank up to the next blank or the end.
// Empty when the line holds no blank.
char* stat_name_field(char* stat_line);
