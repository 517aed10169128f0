// SPDX-License-Identifier: MIT
// The primaries: unary file and string tests, string and integer
// comparisons ("-l WORD" standing for WORD's length), and the file
// comparisons "-nt", "-ot" and "-ef". Each reads the words at arg_pos and
// leaves arg_pos after what it consumed. A file that cannot be examined
// makes a test false; no system error is ever reported.
#pragma once

#include <cstdint>

// The operator word (two characters, "-" and a letter) is at arg_pos.
bool eval_unary();

// The left operand, or with left_has_l the "-l" before it, is at arg_pos;
// the operator word follows the left operand.
bool eval_binary(bool left_has_l);

// Modification times for "-nt" and "-ot", to the nanosecond.
struct file_time {
  int64_t seconds;
  int64_t nanoseconds;
};

// Negative, zero or positive as a is earlier than, equal to or later than b.
int compare_times(const file_time& a, const file_time& b);
