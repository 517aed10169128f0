// Modification times for "-nt" and "-ot", to the nanosecond.
#pragma once

#include <cstdint>

struct file_time {
  int64_t seconds;
  int64_t nanoseconds;
};

// Stats name through links; false (and time untouched) when that fails.
bool modification_time(const char* name, file_time& time);

// Negative, zero or positive as a is earlier than, equal to or later than b.
int compare_times(const file_time& a, const file_time& b);
