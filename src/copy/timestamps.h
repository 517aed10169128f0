// SPDX-License-Identifier: MIT
// File times: setting them on a copy, and comparing a destination's
// modification time with a source's at the resolution that the
// destination's file system can store, so that a copy is not taken for
// older merely because its file system dropped the source's fractions.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>

struct hash_table;

// Sets (access, modification) to times, or both to now when times is null:
// through the descriptor when it is not negative, falling back to name when
// that fails. 0, or -1 with errno set.
int set_file_times(int descriptor, const char* name,
                   const struct timespec times[2]);
int set_file_times_by_name(const char* name, const struct timespec times[2]);

// What one destination device can store, in nanoseconds: a power of ten
// from 1000 to 1000000000, or 2000000000 for even seconds only.
struct device_time_resolution {
  uint64_t device;
  int32_t resolution;
  bool exact;  // false while the resolution is only an upper bound
};

inline constexpr int32_t finest_resolution = 1000;
inline constexpr int32_t even_seconds_resolution = 2000000000;

// Records by device, created on first use and kept to the end of the
// process, and the record offered to it next.
extern hash_table* device_resolution_table;
extern device_time_resolution* spare_resolution_record;

// The table's record for device, the spare taking that place when there is
// none yet.
device_time_resolution* device_resolution_record(uint64_t device);

// The coarsest resolution, not above stored, that the destination's own
// access, change and modification times are consistent with.
int32_t resolution_bound(const struct stat& dest_status, int32_t stored);

// The resolution that a modification time read back after a probe shows,
// not above bound (the probe wrote digits below bound that the file system
// keeps only as far as it can).
int32_t resolution_from_probe(const struct timespec& read_back, int32_t bound);

// Option bit: cut the source's time to the destination's resolution first.
inline constexpr int TRUNCATE_SOURCE_TIMES = 1;

// -1 when the destination's modification time is older than the source's,
// 0 when equal, 1 when newer (also when not older but decided early), -2
// when the resolution had to be probed through dest_name and that failed.
int compare_times_at_resolution(const char* dest_name,
                                const struct stat& dest_status,
                                const struct stat& source_status, int options);
