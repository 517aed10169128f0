// SPDX-License-Identifier: MIT
#include "copy/timestamps.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "copy/hash_table.h"

namespace {

using harness::status_of;

// Checks time setting, the per-device records, the bound, the probe's arithmetic and the probe on
// real files. Many tests pass made-up statuses together with a destination name that cannot be
// opened, so that an attempt to probe shows as -2. The records are global state: the fixture
// clears them around each test, and some tests clear them between cases as well. The last test
// builds a file system that keeps whole seconds, mounts it in a child with its own mount
// namespace, and gets the findings back through a pipe.
constexpr int32_t whole_seconds = 1000000000;
constexpr int32_t even_seconds = 2000000000;
const char* const nowhere = "/nonexistent/destination";

// Nanoseconds are not padded, so 100 s and 5 ns shows as 100.5. Different times still give
// different texts, which is enough for the equality checks, but the text is not a decimal number.
std::string show(const timespec& t) {
  return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

// Both pointers must return to null, because device_resolution_record creates a table or a spare
// only when it finds none. The spare is freed separately, as it is not in the table. Record
// pointers taken earlier must not be used afterwards.
void reset_resolution_table() {
  if (device_resolution_table) hash_table_destroy(device_resolution_table);
  device_resolution_table = nullptr;
  free(spare_resolution_record);
  spare_resolution_record = nullptr;
}

// The product keeps one table for the whole run; each test starts afresh.
class Timestamps : public testing::Test {
 protected:
  void SetUp() override { reset_resolution_table(); }
  void TearDown() override { reset_resolution_table(); }
  harness::temp_dir dir_;
};

// Calls the system directly, so that a test's starting state does not rest on the functions being
// tested.
bool set_times(const std::string& name, timespec atime, timespec mtime) {
  const timespec times[2] = {atime, mtime};
  return utimensat(AT_FDCWD, name.c_str(), times, 0) == 0;
}

// A status as a caller might hold it, for the decisions that need no file.
struct stat made_status(dev_t device, timespec atime, timespec ctime,
                        timespec mtime) {
  struct stat status {};
  status.st_dev = device;
  // A regular file's mode matters: probe_resolution turns symbolic links away by mode, whereas
  // here it must get as far as trying the name.
  status.st_mode = S_IFREG | 0644;
  status.st_atim = atime;
  status.st_ctim = ctime;
  status.st_mtim = mtime;
  return status;
}

// Zero access and change times are even and have no fraction, so the bound depends on mtime alone.
struct stat modified_at(timespec mtime) {
  return made_status(1, {0, 0}, {0, 0}, mtime);
}

// ---- setting times ---------------------------------------------------------

TEST_F(Timestamps, ByNameKeepsEveryNanosecond) {
  const std::string f = dir_ / "f";
  ASSERT_TRUE(harness::write_file(f, "x"));
  // The two times of a case differ, so swapping them would show, and 1999 would lose digits if cut
  // to microseconds. The last modification time lies beyond a signed 32-bit count of seconds.
  const timespec cases[][2] = {
      {{100, 1999}, {200, 0}},
      {{1001, 999999999}, {5, 1}},
      {{1700000000, 123456789}, {4102444800, 987654321}},  // past 2038
  };
  for (const auto& times : cases) {
    ASSERT_EQ(set_file_times_by_name(f.c_str(), times), 0);
    const struct stat st = status_of(f);
    EXPECT_EQ(show(st.st_atim), show(times[0]));
    EXPECT_EQ(show(st.st_mtim), show(times[1]));
  }
}

TEST_F(Timestamps, NoTimesMeansNow) {
  const std::string f = dir_ / "f";
  ASSERT_TRUE(harness::write_file(f, "x"));
  // Old times first, so that a call that changed nothing would fail the checks below.
  ASSERT_TRUE(set_times(f, {100, 0}, {100, 0}));
  timespec before;
  // File stamps may come from the coarse clock, which lags behind the precise one; a precise
  // reading taken first could then be later than the stamp.
  clock_gettime(CLOCK_REALTIME_COARSE, &before);
  ASSERT_EQ(set_file_times_by_name(f.c_str(), nullptr), 0);
  const struct stat st = status_of(f);
  EXPECT_GE(st.st_atim.tv_sec, before.tv_sec);
  EXPECT_GE(st.st_mtim.tv_sec, before.tv_sec);
}

TEST_F(Timestamps, ByNameFollowsASymbolicLink) {
  const std::string f = dir_ / "f", link = dir_ / "link";
  ASSERT_TRUE(harness::write_file(f, "x"));
  ASSERT_EQ(symlink("f", link.c_str()), 0);
  const timespec link_mtime = status_of(link).st_mtim;
  const timespec times[2] = {{300, 3}, {400, 4}};
  ASSERT_EQ(set_file_times_by_name(link.c_str(), times), 0);
  EXPECT_EQ(show(status_of(f).st_mtim), show(times[1]));
  // The link's own time must stay as it was, which relies on status_of examining the link itself
  // rather than its target.
  EXPECT_EQ(show(status_of(link).st_mtim), show(link_mtime));
}

TEST_F(Timestamps, DescriptorFirstThenTheName) {
  const std::string a = dir_ / "a", b = dir_ / "b";
  ASSERT_TRUE(harness::write_file(a, "a"));
  ASSERT_TRUE(harness::write_file(b, "b"));
  // A known old time on b reveals whether the name was used: it must still read 1.0 after the
  // first call.
  ASSERT_TRUE(set_times(b, {1, 0}, {1, 0}));
  const timespec times[2] = {{500, 5}, {600, 6}};

  // A working descriptor decides; the name is not used.
  const int fd = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Setting explicit times takes ownership of the file, not a descriptor open for writing, so
  // O_RDONLY is enough.
  ASSERT_EQ(set_file_times(fd, b.c_str(), times), 0);
  close(fd);
  EXPECT_EQ(show(status_of(a).st_mtim), show(times[1]));
  EXPECT_EQ(show(status_of(b).st_mtim), "1.0");

  // A descriptor that cannot set times hands over to the name.
  const int path_fd = open(a.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(path_fd, 0);
  ASSERT_EQ(set_file_times(path_fd, b.c_str(), times), 0);
  EXPECT_EQ(show(status_of(b).st_mtim), show(times[1]));
  errno = 0;
  // Without a name to fall back on, the EBADF of the descriptor's own call comes through
  // unchanged.
  EXPECT_EQ(set_file_times(path_fd, nullptr, times), -1);
  EXPECT_EQ(errno, EBADF);
  close(path_fd);

  errno = 0;
  // No file was opened since the close, so the number has not been reused and still denotes
  // nothing.
  EXPECT_EQ(set_file_times(path_fd, nullptr, times), -1);  // now closed
  EXPECT_EQ(errno, EBADF);
}

// Makes the system refuse the time-setting call with ENOSYS, as a system
// without it would.
bool refuse_time_setting() {
  // On Linux futimens is made from the utimensat call too, so refusing that covers both ways of
  // setting times. Some 32-bit systems have a second call number for 64-bit times, which must be
  // refused as well or the setting could still succeed.
  const harness::refused_syscall calls[] = {
      {__NR_utimensat, ENOSYS},
#ifdef __NR_utimensat_time64
      {__NR_utimensat_time64, ENOSYS},
#endif
  };
  return harness::refuse_syscalls(calls);
}

TEST_F(Timestamps, WithoutSyscallBadDescriptorToldApart) {
  const std::string f = dir_ / "f";
  ASSERT_TRUE(harness::write_file(f, "x"));
  // The refusal is confined to a child so that later tests can still set times. Exit status 2 or 3
  // tells which preparation failed; the answers themselves travel on standard error.
  const harness::run_result outcome = harness::run_in_child([&] {
    const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    // Opened while fd is still open, so the two numbers differ, and closing this one leaves a
    // number known to be unused.
    const int closed = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || closed < 0 || close(closed) != 0) return 2;
    if (!refuse_time_setting()) return 3;
    const timespec times[2] = {{1, 0}, {2, 0}};
    std::string errors;
    auto attempt = [&](int descriptor, const char* name) {
      // Cleared before each attempt, so that a value left by the previous one cannot pass for this
      // one's.
      errno = 0;
      const int rc = set_file_times(descriptor, name, times);
      errors += std::to_string(rc) + ":" +
                (errno == ENOSYS ? "ENOSYS" : errno == EBADF ? "EBADF" : "other") +
                " ";
    };
    // The refusal hides whether the descriptor was good, so futimens gives ENOSYS for both fd and
    // closed. Only the dup in set_file_times separates them, turning the second answer into EBADF.
    attempt(fd, nullptr);
    attempt(closed, nullptr);
    attempt(closed, f.c_str());  // the name's own failure is what counts
    attempt(-1, f.c_str());
    fprintf(stderr, "%s", errors.c_str());
    return 0;
  });
  ASSERT_TRUE(outcome.exited);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "-1:ENOSYS -1:EBADF -1:ENOSYS -1:ENOSYS ");
}

// ---- comparing without truncation -------------------------------------------

TEST_F(Timestamps, WithoutTruncationCompareExactly) {
  struct exact_case {
    timespec dest, source;
    int result;
  };
  // Seconds must weigh before nanoseconds, as in 99.999999999 against 100.0, and times before 1970
  // must compare as negative numbers.
  const exact_case cases[] = {
      {{100, 5}, {100, 6}, -1},      {{100, 6}, {100, 5}, 1},
      {{100, 5}, {100, 5}, 0},       {{99, 999999999}, {100, 0}, -1},
      {{101, 0}, {100, 999999999}, 1}, {{-1, 0}, {0, 0}, -1},
  };
  for (const exact_case& c : cases) {
    SCOPED_TRACE(show(c.dest) + " vs " + show(c.source));
    // With option bits 0 neither the name nor the device matters, so the unusable name must not
    // lead to -2.
    EXPECT_EQ(compare_times_at_resolution(nowhere, modified_at(c.dest),
                                          modified_at(c.source), 0),
              c.result);
  }
  EXPECT_EQ(device_resolution_table, nullptr);  // nothing was looked up
}

// ---- the per-device records ------------------------------------------------

TEST_F(Timestamps, NewRecordIsAnInexactTwoSecondBound) {
  device_time_resolution* record = device_resolution_record(42);
  ASSERT_NE(device_resolution_table, nullptr);
  // Made on first use as a default table of candidate 16.
  hash_table* like =
      hash_table_create(16, nullptr, device_resolution_table->hasher,
                        device_resolution_table->comparator, nullptr);
  // Compared with a table made from the same candidate rather than with a fixed number, so the
  // test does not depend on how the table chooses its bucket count.
  EXPECT_EQ(device_resolution_table->bucket_count, like->bucket_count);
  hash_table_destroy(like);
  EXPECT_EQ(record->device, 42u);
  EXPECT_EQ(record->resolution, even_seconds);
  EXPECT_FALSE(record->exact);
  // The second request offers a new spare for device 42, finds the stored record and returns that
  // one.
  EXPECT_EQ(device_resolution_record(42), record);
}

TEST_F(Timestamps, SpareRecordKeptUntilANewDeviceTakesIt) {
  // 5000 is not a multiple of 10000, so resolution_bound answers 1000 and the record becomes exact
  // without a probe.
  const struct stat dest = modified_at({100, 5000});  // settles at once
  const struct stat source = modified_at({100, 0});
  auto compare_on = [&](dev_t device) {
    struct stat d = dest;
    d.st_dev = device;
    return compare_times_at_resolution(nowhere, d, source,
                                       TRUNCATE_SOURCE_TIMES);
  };
  compare_on(7);
  EXPECT_EQ(spare_resolution_record, nullptr);  // the table kept it
  // Device 7 is known now, but the lookup still needs a record to offer: a new spare is allocated,
  // and it stays outside the table.
  compare_on(7);
  device_time_resolution* spare = spare_resolution_record;
  ASSERT_NE(spare, nullptr);
  // The spare equals the stored record by device number, so the lookup finds an entry, but it must
  // be the table's own and not the spare.
  EXPECT_NE(hash_table_lookup(device_resolution_table, spare), spare);
  compare_on(7);
  EXPECT_EQ(spare_resolution_record, spare);  // reused, not reallocated
  // A new device takes the waiting spare into the table, which leaves two entries and no spare.
  compare_on(8);
  EXPECT_EQ(spare_resolution_record, nullptr);
  EXPECT_EQ(device_resolution_table->entry_count, 2u);
  EXPECT_EQ(device_resolution_record(8)->resolution, 1000);
}

TEST_F(Timestamps, ExactRecordsCutSourceAndAreNotProbed) {
  struct cut_case {
    int32_t resolution;
    timespec dest, source;
    int result;
  };
  // At 1000000 a source fraction of 2999999 is cut to 2000000: equal to a destination at 2000000,
  // older than one at 3000000. For two seconds, 101.5 is cut to 100.0, which equals the
  // destination at 100.
  const cut_case cases[] = {
      {whole_seconds, {100, 0}, {100, 999999999}, 0},
      {whole_seconds, {100, 0}, {101, 0}, -1},
      {even_seconds, {100, 0}, {101, 500000000}, 0},
      {even_seconds, {100, 0}, {102, 0}, -1},
      {even_seconds, {101, 0}, {101, 0}, 1},  // the source is cut, not the destination
      {1000000, {100, 2000000}, {100, 2999999}, 0},
      {1000000, {100, 3000000}, {100, 2999999}, 1},
      {1000, {100, 1000}, {100, 1999}, 0},
      {1000, {100, 1000}, {100, 2000}, -1},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.resolution) + ": " + show(c.dest) + " vs " +
                 show(c.source));
    // The cases share device 3's record and overwrite its fields. Marked exact, it must be used as
    // it stands, without a new bound or a probe.
    device_time_resolution* record = device_resolution_record(3);
    record->resolution = c.resolution;
    record->exact = true;
    struct stat dest = modified_at(c.dest);
    dest.st_dev = 3;
    EXPECT_EQ(compare_times_at_resolution(nowhere, dest, modified_at(c.source),
                                          TRUNCATE_SOURCE_TIMES),
              c.result);
    // Had the bound been worked out again, the destination at 101 s, an odd second, would have
    // lowered 2000000000 to 1000000000.
    EXPECT_EQ(record->resolution, c.resolution);
  }
}

// ---- the bound from the destination's own times ------------------------------

TEST_F(Timestamps, BoundFromTheDestinationsOwnTimes) {
  struct bound_case {
    const char* what;
    timespec atime, ctime, mtime;
    int32_t stored, bound;
  };
  // With zero fractions the loop climbs from 10000 until it meets the stored bound, or goes on to
  // the seconds, where a single odd one rules out 2000000000. A fraction of 10000 is 1 after the
  // first division and stops the climb at once.
  const bound_case cases[] = {
      {"whole seconds, one odd", {10, 0}, {12, 0}, {13, 0}, even_seconds, whole_seconds},
      {"whole seconds, all even", {10, 0}, {12, 0}, {14, 0}, even_seconds, even_seconds},
      {"hundredths in one field", {10, 0}, {11, 0}, {12, 120000000}, even_seconds, 10000000},
      {"ten microseconds", {10, 0}, {11, 10000}, {12, 0}, even_seconds, 10000},
      {"a microsecond", {10, 5000}, {11, 0}, {12, 0}, even_seconds, 1000},
      {"a nanosecond", {10, 0}, {11, 0}, {12, 1}, even_seconds, 1000},
      {"never above the stored bound", {10, 0}, {11, 0}, {12, 0}, 1000000, 1000000},
      {"stored bound already lower", {10, 0}, {11, 0}, {12, 0}, 10000, 10000},
  };
  for (const bound_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(resolution_bound(made_status(1, c.atime, c.ctime, c.mtime),
                               c.stored),
              c.bound);
  }
}

TEST_F(Timestamps, BoundIsStoredAndOnlyEverLowered) {
  // Sources that are clearly older decide without the file system, so the
  // record keeps whatever bound the destination showed.
  auto visit = [](timespec mtime, bool odd) {
    // The access time alone carries the parity: 11 s is odd and limits the bound to one second, 10
    // s leaves two seconds possible.
    const struct stat dest = made_status(5, {odd ? 11 : 10, 0}, {10, 0}, mtime);
    return compare_times_at_resolution(nowhere, dest, modified_at({1, 0}),
                                       TRUNCATE_SOURCE_TIMES);
  };
  // The pointer stays good through the visits, since they change this same stored record in place.
  const device_time_resolution* record = device_resolution_record(5);
  EXPECT_EQ(visit({20, 0}, false), 1);
  EXPECT_EQ(record->resolution, even_seconds);
  EXPECT_EQ(visit({20, 0}, true), 1);
  EXPECT_EQ(record->resolution, whole_seconds);
  EXPECT_EQ(visit({20, 120000000}, false), 1);
  EXPECT_EQ(record->resolution, 10000000);
  // Taken alone, this destination would allow 2000000000; the stored 10000000 must hold it down.
  EXPECT_EQ(visit({20, 0}, false), 1);
  EXPECT_EQ(record->resolution, 10000000);
  EXPECT_FALSE(record->exact);
  // 7000 is not a multiple of 10000, which means the finest resolution, and at that point the
  // bound counts as exact.
  EXPECT_EQ(visit({20, 7000}, false), 1);
  EXPECT_EQ(record->resolution, 1000);
  EXPECT_TRUE(record->exact);
}

TEST_F(Timestamps, FineFractionSettlesTheDeviceAtOnce) {
  // Microseconds in the destination's own times leave nothing to probe,
  // so the nonexistent name is never touched.
  const struct stat dest = made_status(6, {10, 0}, {10, 3000}, {100, 1000});
  // The source's 1999 is cut to 1000 and equals the destination; the 2000 of the next comparison
  // stays 2000 and is newer.
  EXPECT_EQ(compare_times_at_resolution(nowhere, dest, modified_at({100, 1999}),
                                        TRUNCATE_SOURCE_TIMES),
            0);
  EXPECT_EQ(compare_times_at_resolution(nowhere, dest, modified_at({100, 2000}),
                                        TRUNCATE_SOURCE_TIMES),
            -1);
  const device_time_resolution* record = device_resolution_record(6);
  EXPECT_EQ(record->resolution, 1000);
  EXPECT_TRUE(record->exact);
}

TEST_F(Timestamps, ClearCasesDecidedBeforeAnyProbe) {
  struct early_case {
    bool odd;  // decides a bound of one second or of two
    timespec source;
    int result;
  };
  // Destination at 100 s; a probe through the nonexistent name would give -2.
  const early_case cases[] = {
      {true, {99, 999999999}, 1},
      {true, {100, 0}, 1},  // equal, still 1
      {true, {100, 999}, 1},  // below a microsecond
      {true, {101, 0}, -1},
      {true, {100, 1000}, -2},  // within the second: must ask
      {false, {101, 999999999}, -2},  // within two seconds
      {false, {102, 0}, -1},
  };
  for (const early_case& c : cases) {
    SCOPED_TRACE(std::string(c.odd ? "odd " : "even ") + show(c.source));
    // The odd cases come first and lower device 9's bound to one second. Without a reset the even
    // cases would start from that and could not show two seconds.
    reset_resolution_table();
    const struct stat dest =
        made_status(9, {c.odd ? 11 : 10, 0}, {10, 0}, {100, 0});
    // Even destination, source 101.999999999: the cut to microseconds is still newer than 100.0,
    // while the cut to two seconds is 100.0 and no longer newer. The two ends disagree, so the
    // probe is tried, fails on the name and gives -2.
    EXPECT_EQ(compare_times_at_resolution(nowhere, dest, modified_at(c.source),
                                          TRUNCATE_SOURCE_TIMES),
              c.result);
    const device_time_resolution* record = device_resolution_record(9);
    EXPECT_EQ(record->resolution, c.odd ? whole_seconds : even_seconds);
    EXPECT_FALSE(record->exact);  // a failed probe keeps the bound too
  }
}

// ---- the probe ---------------------------------------------------------------

TEST_F(Timestamps, ProbeReadBackGivesTheResolution) {
  struct probe_case {
    const char* what;
    timespec read_back;
    int32_t bound, resolution;
  };
  // Digits below a microsecond go with the first division, so 1110 becomes 1 and 111111111 becomes
  // 111111; both end in a nonzero digit and give 1000. For 111000000 the division leaves 111000,
  // whose three zeros lead to 1000000.
  const probe_case cases[] = {
      {"milliseconds kept", {100, 111000000}, whole_seconds, 1000000},
      {"whole seconds: stops at the bound", {100, 0}, whole_seconds, whole_seconds},
      {"whole seconds, odd", {101, 0}, whole_seconds, whole_seconds},
      {"two seconds", {100, 0}, even_seconds, even_seconds},
      {"odd second kept", {101, 0}, even_seconds, whole_seconds},
      {"everything kept", {100, 111111111}, whole_seconds, 1000},
      {"ten microseconds kept", {100, 1110}, 10000, 1000},
      {"nothing below the bound kept", {100, 0}, 10000, 10000},
  };
  for (const probe_case& c : cases) {
    SCOPED_TRACE(c.what);
    // No file is involved: the read-back times are written by hand, so resolutions can be tested
    // that the test machine's file systems may not have.
    EXPECT_EQ(resolution_from_probe(c.read_back, c.bound), c.resolution);
  }
}

TEST_F(Timestamps, ProbeOnNanosecondFileSystemRestoresTimes) {
  const std::string f = dir_ / "f";
  ASSERT_TRUE(harness::write_file(f, "x"));
  // The odd access time makes the bound one second, so the probe adds 111111111 ns and leaves the
  // second alone.
  ASSERT_TRUE(set_times(f, {1001, 0}, {2000, 0}));
  struct stat dest = status_of(f);
  // The change time just written carries nanoseconds, which would settle
  // the bound without a probe; the caller's record may well be older.
  dest.st_ctim.tv_nsec = 0;

  // Half a second newer is undecided at a bound of one second: cut to microseconds the source is
  // newer, cut to seconds it is equal. That forces the probe.
  const struct stat source = modified_at({2000, 500000000});
  EXPECT_EQ(compare_times_at_resolution(f.c_str(), dest, source,
                                        TRUNCATE_SOURCE_TIMES),
            -1);
  const device_time_resolution* record = device_resolution_record(dest.st_dev);
  // Needs a temporary directory whose file system keeps at least microseconds; a coarser one would
  // give a larger number.
  EXPECT_EQ(record->resolution, 1000);
  EXPECT_TRUE(record->exact);
  const struct stat after = status_of(f);
  EXPECT_EQ(show(after.st_mtim), "2000.0");
  // The probe passes the access time along with the modification time, so both must come back
  // unchanged.
  EXPECT_EQ(show(after.st_atim), "1001.0");

  // Exact now: the file is not touched again.
  ASSERT_TRUE(set_times(f, {1001, 0}, {3000, 0}));
  EXPECT_EQ(compare_times_at_resolution(f.c_str(), dest, source,
                                        TRUNCATE_SOURCE_TIMES),
            -1);
  // A second probe would have ended by writing back the 2000 s of the old status, so the 3000 s
  // show that none took place.
  EXPECT_EQ(show(status_of(f).st_mtim), "3000.0");
}

TEST_F(Timestamps, SymbolicLinkDestIsNotProbed) {
  const std::string f = dir_ / "f", link = dir_ / "link";
  ASSERT_TRUE(harness::write_file(f, "x"));
  ASSERT_TRUE(set_times(f, {1001, 0}, {2000, 0}));
  ASSERT_EQ(symlink("f", link.c_str()), 0);
  const struct stat link_before = status_of(link);
  struct stat dest = link_before;
  // Left in place, fractions of the link's own times could settle the device at 1000 and the link
  // check would not be reached.
  dest.st_atim.tv_nsec = dest.st_ctim.tv_nsec = dest.st_mtim.tv_nsec = 0;
  dest.st_atim.tv_sec |= 1;  // a bound of one second

  // Half a second after the link's time cannot be decided from a bound of one second, so the
  // comparison has to turn to the probe, which declines links.
  const struct stat source = modified_at({dest.st_mtim.tv_sec, 500000000});
  EXPECT_EQ(compare_times_at_resolution(link.c_str(), dest, source,
                                        TRUNCATE_SOURCE_TIMES),
            -2);
  const device_time_resolution* record = device_resolution_record(dest.st_dev);
  EXPECT_EQ(record->resolution, whole_seconds);
  EXPECT_FALSE(record->exact);
  const struct stat target = status_of(f);
  EXPECT_EQ(show(target.st_mtim), "2000.0");
  EXPECT_EQ(show(target.st_atim), "1001.0");
  const struct stat link_after = status_of(link);
  EXPECT_EQ(show(link_after.st_mtim), show(link_before.st_mtim));
  // The change time cannot be set back by a program, so it would betray a write to the link even
  // if the modification time had been restored.
  EXPECT_EQ(show(link_after.st_ctim), show(link_before.st_ctim));
}

// ---- a file system that keeps whole seconds ------------------------------------

// What the child that mounts the file system found.
struct probe_report {
  int result;
  int32_t resolution;
  bool exact;
  timespec atime, mtime;  // of the probed file afterwards
};
// Goes through a pipe as raw bytes from the child to its parent, so it must hold plain values: a
// std::string would arrive as a pointer into the child's memory. An empty failure means that the
// checks ran to their end.
struct whole_seconds_report {
  char failure[256];
  probe_report odd, even, link;
  timespec link_mtime_before, link_mtime_after;
};

const char* find_mkfs() {
  for (const char* path : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"})
    if (access(path, X_OK) == 0) return path;
  return nullptr;
}

struct loop_attachment {
  std::string device;  // empty when none could be had
  int fd = -1;         // kept open until the mount holds the device
};

// Attaches the image to a free loop device that goes away with its last
// user.
loop_attachment attach_loop_device(const std::string& image, std::string* why) {
  loop_attachment attachment;
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    *why = "cannot open /dev/loop-control";
    return attachment;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The number is merely reported, not reserved, so attaching can still fail with EBUSY, and
    // then another number is asked for.
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      *why = "no free loop device";
      break;
    }
    const std::string device = "/dev/loop" + std::to_string(number);
    const int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
    const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0 || backing < 0) {
      *why = "cannot open " + device + " or the image";
      break;
    }
    loop_config config{};
    config.fd = static_cast<uint32_t>(backing);
    // The kernel detaches the image at the last close, so no cleanup is needed after the child. It
    // is also why the descriptor is handed back open: closing it before the mount would detach the
    // image.
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    const bool attached = ioctl(loop, LOOP_CONFIGURE, &config) == 0;
    // Saved before the closes that follow, which could overwrite it.
    const int error = errno;
    // The loop device keeps its own hold on the image, so this descriptor is no longer needed once
    // attached.
    close(backing);
    if (attached) {
      attachment = {device, loop};
      break;
    }
    close(loop);
    // Another process may have taken the device meanwhile.
    if (error != EBUSY) {
      *why = "cannot attach " + device;
      // Put back for the caller, whose failure message takes its text from errno.
      errno = error;
      break;
    }
  }
  close(control);
  return attachment;
}

probe_report probe_file(const std::string& name, const struct stat& dest,
                        timespec source_mtime) {
  probe_report report{};
  report.result = compare_times_at_resolution(
      name.c_str(), dest, modified_at(source_mtime), TRUNCATE_SOURCE_TIMES);
  // Finds the record that the comparison just used, so it shows what that comparison left behind,
  // also when it ended in -2.
  const device_time_resolution* record = device_resolution_record(dest.st_dev);
  report.resolution = record->resolution;
  report.exact = record->exact;
  struct stat after {};
  // Follows links, so for the link case these are the target's times, which a probe through the
  // link would have changed.
  stat(name.c_str(), &after);
  report.atime = after.st_atim;
  report.mtime = after.st_mtim;
  return report;
}

// Runs in a child of its own mount namespace, so the mount is never seen
// outside and goes away with the child.
void check_whole_seconds(const std::string& image, const std::string& mnt,
                         whole_seconds_report* report) {
  auto fail = [&](const std::string& why) {
    snprintf(report->failure, sizeof report->failure, "%s: %s", why.c_str(),
             strerror(errno));
  };
  if (!harness::enter_private_mount_namespace())
    return fail("a private mount namespace");
  std::string why;
  const loop_attachment loop = attach_loop_device(image, &why);
  if (loop.device.empty()) return fail(why);
  const bool mounted =
      mount(loop.device.c_str(), mnt.c_str(), "ext4", 0, nullptr) == 0;
  close(loop.fd);
  if (!mounted) return fail("mounting " + loop.device);

  const std::string odd = mnt + "/odd", even = mnt + "/even",
                    link = mnt + "/link";
  if (!harness::write_file(odd, "o") || !harness::write_file(even, "e") ||
      symlink("even", link.c_str()) != 0)
    return fail("creating files");
  if (!set_times(odd, {1001, 0}, {2001, 0}) ||
      !set_times(even, {1000, 0}, {2000, 0}))
    return fail("setting times");

  // An odd second among the times: the bound is one second.
  report->odd = probe_file(odd, status_of(odd), {2001, 500000000});

  // All seconds even (the change time's parity is the clock's, so the
  // caller's record says even): the bound is two seconds, the probe writes
  // an odd second, and the odd second read back shows whole seconds.
  reset_resolution_table();
  struct stat even_status = status_of(even);
  even_status.st_ctim.tv_sec &= ~time_t{1};
  report->even = probe_file(even, even_status, {2000, 500000000});

  reset_resolution_table();
  const struct stat link_status = status_of(link);
  report->link_mtime_before = link_status.st_mtim;
  report->link = probe_file(link, link_status,
                            {link_status.st_mtim.tv_sec, 500000000});
  report->link_mtime_after = status_of(link).st_mtim;
}

TEST_F(Timestamps, WholeSecondFileSystemFoundByProbing) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  const char* mkfs = find_mkfs();
  if (!mkfs) GTEST_SKIP() << "needs mkfs.ext4 (Debian package e2fsprogs)";
  if (access("/dev/loop-control", R_OK | W_OK) != 0)
    GTEST_SKIP() << "needs loop devices (/dev/loop-control)";

  // 128-byte inodes have no room for fractions of a second.
  const std::string image = dir_ / "image", mnt = dir_ / "mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  harness::run_spec mkfs_run;
  mkfs_run.program = mkfs;
  // The image does not exist yet, so mkfs creates it with the 2M given last; -F makes it accept a
  // plain file instead of a device.
  mkfs_run.argv = {mkfs, "-q", "-F", "-I", "128", "-O", "^has_journal",
                   image, "2M"};
  const harness::run_result made = harness::run(mkfs_run);
  ASSERT_TRUE(made.exited && made.status == 0) << harness::describe(made);

  int report_pipe[2];
  ASSERT_EQ(pipe2(report_pipe, O_CLOEXEC), 0);
  const harness::run_result outcome = harness::run_in_child([&] {
    whole_seconds_report report{};
    check_whole_seconds(image, mnt, &report);
    // The report is far smaller than a pipe's buffer, so the child can write it and exit although
    // the parent reads only afterwards.
    const bool sent = write(report_pipe[1], &report, sizeof report) ==
                      static_cast<ssize_t>(sizeof report);
    return sent ? 0 : 1;
  });
  // Closed before reading: with a write end still open here, the read would wait forever if the
  // child had sent nothing.
  close(report_pipe[1]);
  whole_seconds_report report{};
  const ssize_t got = read(report_pipe[0], &report, sizeof report);
  close(report_pipe[0]);
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
  // A failed preparation still exits with 0 and is reported by this text, so it must be checked
  // before the findings.
  ASSERT_STREQ(report.failure, "");

  EXPECT_EQ(report.odd.result, 0);  // the source's half second is dropped
  EXPECT_EQ(report.odd.resolution, whole_seconds);
  EXPECT_TRUE(report.odd.exact);
  EXPECT_EQ(show(report.odd.mtime), "2001.0");
  EXPECT_EQ(show(report.odd.atime), "1001.0");

  EXPECT_EQ(report.even.result, 0);
  EXPECT_EQ(report.even.resolution, whole_seconds);
  EXPECT_TRUE(report.even.exact);
  EXPECT_EQ(show(report.even.mtime), "2000.0");  // the odd probe undone
  EXPECT_EQ(show(report.even.atime), "1000.0");

  EXPECT_EQ(report.link.result, -2);
  // The link's times come from the clock, so their parity is not known beforehand and the bound
  // may be one second or two.
  EXPECT_GE(report.link.resolution, whole_seconds);
  EXPECT_FALSE(report.link.exact);
  EXPECT_EQ(show(report.link.mtime), "2000.0");  // the target, untouched
  EXPECT_EQ(show(report.link.atime), "1000.0");
  EXPECT_EQ(show(report.link_mtime_after), show(report.link_mtime_before));
}

}  // namespace
