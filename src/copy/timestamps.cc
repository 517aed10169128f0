// SPDX-License-Identifier: MIT
#include "copy/timestamps.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "copy/hash_table.h"
#include "support/alloc.h"
#include "support/diagnostics.h"

// Sets file times to the nanosecond, and compares modification times after cutting the source's to
// what the destination's device can store. What a device can store is kept in one record per
// device: an upper bound is read off the destination's own times, the comparison is tried with
// that alone, and failing that a probe time is written through the name and read back. Once a
// record is exact, neither step is repeated. The table and the spare record are process-wide and
// have no lock, so truncating comparisons must not overlap.
hash_table* device_resolution_table = nullptr;
device_time_resolution* spare_resolution_record = nullptr;

// Full nanoseconds both ways: a copy given its source's times must not end
// up a fraction older than its source.
int set_file_times(int descriptor, const char* name,
                   const struct timespec times[2]) {
  if (descriptor < 0) return utimensat(AT_FDCWD, name, times, 0);
  if (futimens(descriptor, times) == 0) return 0;
  // The name's result and errno replace the descriptor's, so the ENOSYS check below is reached
  // only without a name.
  if (name) return utimensat(AT_FDCWD, name, times, 0);
  if (errno == ENOSYS) {
    // Without the call, at least tell a bad descriptor apart.
    const int duplicate = dup(descriptor);
    const bool bad_descriptor = duplicate < 0 && errno == EBADF;
    if (duplicate >= 0) close(duplicate);
    // Set in both cases, since dup may have failed for another reason, such as too many open
    // files, and changed errno.
    errno = bad_descriptor ? EBADF : ENOSYS;
  }
  return -1;
}

int set_file_times_by_name(const char* name, const struct timespec times[2]) {
  return set_file_times(-1, name, times);
}

namespace {

constexpr size_t resolution_table_size = 16;
constexpr int32_t whole_seconds_resolution = 1000000000;

size_t hash_by_device(const device_time_resolution* record,
                      size_t bucket_count) {
  return static_cast<size_t>(record->device % bucket_count);
}

bool same_device(const device_time_resolution* a,
                 const device_time_resolution* b) {
  return a->device == b->device;
}

void free_record(device_time_resolution* record) { free(record); }

bool is_odd(time_t seconds) { return (seconds & 1) != 0; }

// Lowest bit cleared, for file systems that keep even seconds.
time_t even_seconds(time_t seconds) { return seconds & ~time_t{1}; }

bool earlier(time_t s1, long n1, time_t s2, long n2) {
  return s1 < s2 || (s1 == s2 && n1 < n2);
}

// Sets the modification time, keeping the access time as status has it.
int set_modification_time(const char* name, const struct stat& status,
                          time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {status.st_atim, {seconds, nanoseconds}};
  return set_file_times_by_name(name, times);
}

// Writes a modification time whose digits below bound are not zero, reads
// back what the file system kept, and puts the old time back. The
// resolution found, or 0 when the probe could not be made.
int32_t probe_resolution(const char* name, const struct stat& status,
                         int32_t bound) {
  const time_t ds = status.st_mtim.tv_sec;
  const long dn = status.st_mtim.tv_nsec;
  // Times are set and read here through links, so a probe would change and measure the link's
  // target.
  if (S_ISLNK(status.st_mode)) return 0;
  // bound / 9 is a run of ones (twos for even seconds).
  const time_t probe_seconds = bound == even_seconds_resolution ? ds | 1 : ds;
  // dn is a multiple of bound (0 for both bounds in seconds), so the sum stays below one second:
  // with bound 10000, 120000 becomes 121111.
  if (set_modification_time(name, status, probe_seconds, dn + bound / 9) != 0)
    return 0;

  struct stat read_back;
  const bool read_ok = stat(name, &read_back) == 0;
  // After a failed read the kept time is unknown, so the old one is written back then too.
  if (!read_ok || read_back.st_mtim.tv_sec != ds ||
      read_back.st_mtim.tv_nsec != dn)
    set_modification_time(name, status, ds, dn);
  if (!read_ok) return 0;
  return resolution_from_probe(read_back.st_mtim, bound);
}

}  // namespace

device_time_resolution* device_resolution_record(uint64_t device) {
  if (!device_resolution_table) {
    device_resolution_table =
        hash_table_create_of<device_time_resolution, hash_by_device,
                             same_device, free_record>(resolution_table_size);
    if (!device_resolution_table) report_memory_exhausted();
  }
  if (!spare_resolution_record) {
    spare_resolution_record = static_cast<device_time_resolution*>(
        alloc_or_die(sizeof(device_time_resolution)));
    *spare_resolution_record = {0, even_seconds_resolution, false};
  }
  spare_resolution_record->device = device;
  void* stored = hash_table_insert(device_resolution_table,
                                   spare_resolution_record);
  if (!stored) report_memory_exhausted();
  if (stored == spare_resolution_record) spare_resolution_record = nullptr;
  return static_cast<device_time_resolution*>(stored);
}

// Nanoseconds 0, 0 and 120000000 with stored 2000000000 start as 0, 0 and 12000 at 10000; three
// rounds reach 10000000, where 12 ends the loop.
int32_t resolution_bound(const struct stat& dest_status, int32_t stored) {
  long a = dest_status.st_atim.tv_nsec;
  long c = dest_status.st_ctim.tv_nsec;
  long m = dest_status.st_mtim.tv_nsec;
  if (a % 10000 != 0 || c % 10000 != 0 || m % 10000 != 0) return 1000;

  const bool odd = is_odd(dest_status.st_atim.tv_sec) ||
                   is_odd(dest_status.st_ctim.tv_sec) ||
                   is_odd(dest_status.st_mtim.tv_sec);
  int32_t r = 10000;
  a /= 10000;
  c /= 10000;
  m /= 10000;
  while (r < stored && a % 10 == 0 && c % 10 == 0 && m % 10 == 0) {
    if (r == whole_seconds_resolution) {
      if (!odd) r = even_seconds_resolution;
      break;
    }
    r *= 10;
    a /= 10;
    c /= 10;
    m /= 10;
  }
  return r;
}

int32_t resolution_from_probe(const struct timespec& read_back,
                              int32_t bound) {
  // An odd second becomes a digit above the nanoseconds: 101.0 with bound 2000000000 gives x =
  // 1000000, whose six zeros raise r from 1000 to 1000000000.
  long long x = (is_odd(read_back.tv_sec) ? 1000000000LL : 0) +
                read_back.tv_nsec;
  int32_t r = finest_resolution;
  x /= 1000;
  while (x % 10 == 0) {
    if (r == whole_seconds_resolution) {
      r = even_seconds_resolution;
      break;
    }
    r *= 10;
    // Without this stop a zero x would climb past the bound.
    if (r == bound) break;
    x /= 10;
  }
  return r;
}

int compare_times_at_resolution(const char* dest_name,
                                const struct stat& dest_status,
                                const struct stat& source_status,
                                int options) {
  const time_t ds = dest_status.st_mtim.tv_sec;
  const long dn = dest_status.st_mtim.tv_nsec;
  time_t ss = source_status.st_mtim.tv_sec;
  long sn = source_status.st_mtim.tv_nsec;

  if (options & TRUNCATE_SOURCE_TIMES) {
    device_time_resolution* record =
        device_resolution_record(dest_status.st_dev);
    int32_t r = record->resolution;
    if (!record->exact) {
      r = resolution_bound(dest_status, record->resolution);
      record->resolution = r;
      if (r <= finest_resolution) {
        record->exact = true;
      } else {
        // Only an upper bound: decide without the file system when the
        // answer is the same at every resolution up to it.
        const long sn_micro = sn - sn % 1000;
        const time_t ss_cut =
            r == even_seconds_resolution ? even_seconds(ss) : ss;
        // Cutting further can only make the source older, so a destination not older now stays so.
        if (!earlier(ds, dn, ss, sn_micro)) return 1;
        // Older than the source even at the coarsest cut means older at the finer ones too.
        if (earlier(ds, dn, ss_cut, sn_micro - sn_micro % r)) return -1;

        r = probe_resolution(dest_name, dest_status, r);
        // The record keeps its lowered bound and stays inexact, so a later comparison may probe
        // again.
        if (r == 0) return -2;
        record->resolution = r;
        record->exact = true;
      }
    }
    if (r == even_seconds_resolution) ss = even_seconds(ss);
    // For 2000000000, sn % r is sn itself, so the fraction drops to zero.
    sn -= sn % r;
  }

  if (ds != ss) return ds < ss ? -1 : 1;
  if (dn != sn) return dn < sn ? -1 : 1;
  return 0;
}
