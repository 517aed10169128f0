// SPDX-License-Identifier: MIT
#include "copy/regular_copy.h"

#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/acl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "copy/copy_options.h"
#include "copy/engine_test_options.h"
#include "harness.h"
#include "support/diagnostics.h"
#include "support/quote.h"

namespace {

using namespace std::chrono_literals;
using harness::status_of;

// ---- the buffer plan -------------------------------------------------------

struct stat file_status(mode_t type, off_t size, blkcnt_t blocks,
                        blksize_t block_size) {
  // Fields left at zero, such as the inode and the times, play no part: plan_buffer looks only at
  // the type, size, block count and block size.
  struct stat status {};
  status.st_mode = type | 0644;
  status.st_size = size;
  status.st_blocks = blocks;
  status.st_blksize = block_size;
  return status;
}

// The block count is rounded up so that looks_sparse cannot take such a source for one with holes.
// For 5000 bytes it is 5511 / 512 = 10, while the test there compares it with 5000 / 512 = 9; for
// an empty source both are 0, and 0 < 0 is false.
struct stat dense(off_t size, blksize_t block_size = 4096) {
  return file_status(S_IFREG, size, (size + 511) / 512, block_size);
}

// plan_buffer works on statuses alone, so no file is opened here, and the rows can use block and
// page sizes that no real file system would report.
TEST(BufferPlan, SizesFollowBlockSizesAndSource) {
  constexpr off_t megabyte = 1 << 20;
  const struct stat fifo = file_status(S_IFIFO, 0, 0, 4096);
  // 8 blocks hold 4096 bytes of the 1048576 claimed, and 8 < 2048 makes the source look sparse.
  const struct stat sparse = file_status(S_IFREG, megabyte, 8, 4096);
  struct plan_case {
    const char* what;
    struct stat source, dest;
    sparse_choice sparse_mode;
    size_t page_size, alignment, chunk_size;
    bool punch_holes;
  };
  // How the numbers come about: for 5000 bytes the 8192 floor is cut to 5001 and rounded up to two
  // blocks of 4096, giving 8192. With blocks of 6144 and 4096 the common block is 12288, so even
  // 101 bytes take 12288. In the last row the limit is 2147483647 - (2147475456 + 3) = 8188; the
  // floor of 8192 exceeds it, and the chunk falls back to 4096.
  const plan_case cases[] = {
      {"100 bytes: one block holds it and the end", dense(100), dense(0),
       SPARSE_AUTO, 4096, 4096, 4096, false},
      {"5000 bytes: 5001 rounded up", dense(5000), dense(0), SPARSE_AUTO,
       4096, 4096, 8192, false},
      {"one megabyte: the 8192 floor", dense(megabyte), dense(0), SPARSE_AUTO,
       4096, 4096, 8192, false},
      {"empty: still room for the read that sees the end", dense(0), dense(0),
       SPARSE_AUTO, 4096, 4096, 4096, false},
      {"exactly the floor: no cut", dense(8192), dense(0), SPARSE_AUTO, 4096,
       4096, 8192, false},
      {"one block: room for one byte more", dense(4096), dense(0),
       SPARSE_AUTO, 4096, 4096, 8192, false},
      {"a fifo's size does not cut the buffer", fifo, dense(0), SPARSE_AUTO,
       4096, 4096, 8192, false},
      {"sparse source: holes, the destination's block", sparse,
       dense(0, 65536), SPARSE_AUTO, 4096, 4096, 65536, true},
      {"always: holes even from a dense source", dense(megabyte), dense(0),
       SPARSE_ALWAYS, 4096, 4096, 4096, true},
      {"always: holes even from a fifo", fifo, dense(0), SPARSE_ALWAYS, 4096,
       4096, 4096, true},
      {"never: no holes from a sparse source", sparse, dense(0), SPARSE_NEVER,
       4096, 4096, 8192, false},
      {"no holes in a destination that is no regular file", sparse,
       file_status(S_IFCHR, 0, 0, 4096), SPARSE_ALWAYS, 4096, 4096, 8192,
       false},
      {"block sizes 4096 and 6144 meet at 12288", dense(megabyte, 6144),
       dense(0), SPARSE_AUTO, 4096, 4096, 12288, false},
      {"a small source rounds up to the common block", dense(100, 6144),
       dense(0), SPARSE_AUTO, 4096, 4096, 12288, false},
      {"implausible block sizes count as 512", dense(megabyte, 0),
       dense(0, blksize_t{1} << 30), SPARSE_AUTO, 4096, 4096, 8192, false},
      {"... also for a small source", dense(100, -1), dense(0, 0),
       SPARSE_AUTO, 4096, 4096, 512, false},
      {"... and for the hole size", sparse, dense(0, 536870913), SPARSE_AUTO,
       4096, 4096, 512, true},
      {"the largest plausible block", sparse, dense(0, 536870912),
       SPARSE_AUTO, 4096, 4096, 536870912, true},
      {"alignment is a multiple of the word", dense(100), dense(0),
       SPARSE_AUTO, 6, 12, 4096, false},
      {"a buffer past the limit falls back to the common block", fifo,
       dense(0), SPARSE_AUTO, 2147475456, 2147475456, 4096, false},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(c.what);
    const buffer_plan plan =
        plan_buffer(c.source, c.dest, c.sparse_mode, c.page_size);
    EXPECT_EQ(plan.alignment, c.alignment);
    EXPECT_EQ(plan.chunk_size, c.chunk_size);
    EXPECT_EQ(plan.punch_holes, c.punch_holes);
  }
}

TEST(IoBlockLcm, LeastCommonMultipleWithinTheLimit) {
  struct lcm_case {
    unsigned a, b, limit, expected;
  };
  // With UINT_MAX as the limit only the division can reject a product. 65537 * 65539 wraps to
  // 262147, and 262147 / 65539 is 3, not 65537, so a is returned. 0x80000000 * 3 wraps to
  // 0x80000000 itself, whose third is far from the quotient expected. For 3 and 5 the multiple 15
  // fits a limit of 15 but not one of 14, which leaves 3.
  const lcm_case cases[] = {
      {0, 0, UINT_MAX, 8192},        {0, 0, 1000, 1000},
      {0, 512, UINT_MAX, 512},       {4096, 0, UINT_MAX, 4096},
      {4096, 0, 100, 100},           {4096, 512, UINT_MAX, 4096},
      {4096, 6144, UINT_MAX, 12288}, {3, 5, 15, 15},
      {3, 5, 14, 3},                 {3, 5, 2, 2},
      // The product wraps in 32 bits: a stands in for it.
      {65537, 65539, UINT_MAX, 65537},
      // Wrapped to a value within the limit: only the division shows it.
      {0x80000000u, 3, UINT_MAX, 0x80000000u},
  };
  for (const lcm_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b) + ", " +
                 std::to_string(c.limit));
    EXPECT_EQ(io_block_lcm(c.a, c.b, c.limit), c.expected);
  }
}

// ---- writing ---------------------------------------------------------------

constexpr unsigned count_written_as_nothing = 7777;

// Writes above 2^31 - 8192 bytes fail with EINVAL, as on systems that refuse
// them, and a write of count_written_as_nothing bytes returns 0.
bool make_writes_misbehave() {
  // The body compares the accumulator with the number of write before loading anything, so the
  // system call number must already be there when it starts. Jump offsets count the instructions
  // skipped: a write skips the first ALLOW, a count above 0x7FFFE000 (2^31 - 8192) skips two to
  // reach EINVAL, and 7777 skips two to reach the error 0, which makes the call return 0 without
  // writing. Adding or removing an instruction means recounting these offsets.
  const sock_filter body[] = {
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The low word of the count (little-endian).
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 0x7FFFE000, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, count_written_as_nothing, 2, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
  };
  return harness::install_syscall_filter(body);
}

// A system call filter cannot be taken off a process again, so the writes are made in a child,
// which hands its results back as text on standard error.
TEST(WriteAll, LowersARefusedCountZeroIsFull) {
  const harness::run_result outcome = harness::run_in_child([] {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return 2;
    // /dev/null never reads the buffer, so address space is enough; the
    // sanitizer checks the range it was told was written.
    static char small[16];
    // With PROT_NONE and MAP_NORESERVE the 2 GiB cost no memory, but a read of any byte would
    // fault.
    void* span = mmap(nullptr, size_t{1} << 31, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    const char* buffer = span != MAP_FAILED ? static_cast<char*>(span) : small;
    // From here on the filter also applies to the fprintf below. Its few bytes are neither above
    // the limit nor exactly 7777, so the report gets through.
    if (!make_writes_misbehave()) return 3;
    // The first attempt with 2147483648 bytes gets EINVAL; write_retrying lowers the count to
    // 2147475456, which the filter lets pass and /dev/null accepts whole.
    const ssize_t large = write_retrying(null, buffer, size_t{1} << 31);
    // A write that returns 0 leaves errno alone, so clearing it first proves that the ENOSPC seen
    // afterwards was set by write_all.
    errno = 0;
    const size_t none = write_all(null, buffer, count_written_as_nothing);
    // Saved at once, because the next write_all or the formatting could change errno.
    const int none_errno = errno;
    const size_t all = write_all(null, buffer, 100);
    fprintf(stderr, "%zd %zu:%s %zu", large, none,
            none_errno == ENOSPC ? "ENOSPC" : "other", all);
    return 0;
  });
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << harness::describe(outcome);
  EXPECT_EQ(outcome.err, "2147475456 0:ENOSPC 100");
}

// ---- copying ---------------------------------------------------------------

copy_options plain_options() {
  copy_options o = test_options();
  copies_as_they_are(o);
  o.overwrite_mode = OVERWRITE_SILENTLY;
  return o;
}

// The arguments for one call of copy_regular_file, and what the child does around it. run_copy
// takes the steps in this order: setup, the change to cwd, giving up root, the status of the
// source, the copy, after. A setup may therefore still mount file systems or create the source.
struct copy_request {
  copy_request(std::string from, std::string to)
      : source(std::move(from)), dest(std::move(to)) {}
  std::string source, dest;
  copy_options options = plain_options();
  mode_t dest_perm_bits = 0644;
  mode_t withheld_bits = 0;
  bool dest_absent = true;
  // Names are relative to cwd when it is given; as root the copy then runs
  // as the unprivileged user, whose search permission ends at cwd.
  std::string cwd;
  // Matters only when the tests run as root; an ordinary user's process is left as it is.
  bool unprivileged = false;
  std::function<bool()> setup;          // in the copying process, first
  std::function<bool()> after;          // there, after the copy
  std::optional<struct stat> examined;  // else the source's status now
};

// ok and dest_absent travel in the child's exit status and the messages through captured streams.
// When ran is false, failure holds the description of how the child ended, and ok and dest_absent
// keep their defaults.
struct copy_outcome {
  bool ran = false;  // the copy was made; the rest is meaningful
  bool ok = false;
  bool dest_absent = false;
  std::string err, out;
  std::string failure;
};

// Runs the copy in a child as "install", capturing both output streams.
copy_outcome run_copy(const harness::temp_dir& dir, const copy_request& r) {
  // Removed again once read, so that several copies made in one directory each start with an empty
  // capture.
  const std::string out_name = dir / ".copy-output";
  // The copy needs a process of its own, because the umask, the working directory, the user,
  // mounts, limits and system call filters set for it must not reach the test process or the next
  // copy.
  const harness::run_result child = harness::run_in_child(
      [&] {
        program_name = "install";
        // With a mask in force the modes would depend on who runs the tests: under 077 a copy
        // asked for as 0755 would come out as 0700. At 0 the expected modes can be written down
        // exactly.
        umask(0);
        // Opened before root is given up, as the unprivileged user may not be able to create files
        // in this directory.
        const int out = open(out_name.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) return 2;
        if (r.setup && !r.setup()) return 3;
        if (!r.cwd.empty() && chdir(r.cwd.c_str()) != 0) return 4;
        // The order matters: once setuid has succeeded the process may no longer change its
        // groups. The supplementary groups go first, so that none of root's groups lends the copy
        // an access it should not have.
        if (r.unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 ||
             setgid(harness::unprivileged_gid) != 0 ||
             setuid(harness::unprivileged_uid) != 0))
          return 5;
        // Taken after setup, which may only just have created the source, and after chdir, because
        // the name can be relative.
        struct stat now {};
        if (!r.examined && stat(r.source.c_str(), &now) != 0) return 6;
        // The request is const, and the copy sets this flag when it had to remove an existing
        // destination.
        bool dest_absent = r.dest_absent;
        const bool ok = copy_regular_file(
            r.source.c_str(), r.dest.c_str(), &r.options, r.dest_perm_bits,
            r.withheld_bits, &dest_absent, r.examined ? *r.examined : now);
        if (r.after && !r.after()) return 7;
        // Values from 10 up mean that the copy was made: 10 plus 1 for success plus 2 for an
        // absent destination. A good copy to a new name ends with 13, a failed one onto an
        // existing file with 10. Lower values tell which preparation, or the after step, failed.
        return 10 + (ok ? 1 : 0) + (dest_absent ? 2 : 0);
      },
      30s);
  copy_outcome outcome;
  outcome.err = child.err;
  outcome.out = harness::read_file(out_name);
  unlink(out_name.c_str());
  if (!child.exited || child.status < 10) {
    outcome.failure = harness::describe(child);
    return outcome;
  }
  outcome.ran = true;
  outcome.ok = (child.status - 10) & 1;
  outcome.dest_absent = (child.status - 10) & 2;
  return outcome;
}

// Builds the message expected on standard error. The prefix matches the program_name set in
// run_copy, and quote_name is the function the copy itself uses, so the quoting style need not be
// spelt out in the tests.
std::string diagnostic(const std::string& format_before,
                       const std::string& name,
                       const std::string& after = "") {
  return "install: " + format_before + quote_name(name.c_str()) + after + "\n";
}

std::string with_error(int errnum) { return std::string(": ") + strerror(errnum); }

// Bytes that differ from block to block, so a misplaced block shows.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  // Within a block the letters step by 7, and each new block of 4096 shifts them by one more:
  // block 0 begins with 'a', block 1 with 'v' (28672 + 1 leaves 21 modulo 26). The bytes are all
  // letters, so no block of this data can be taken for zeros and turned into a hole.
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return bytes;
}

bool write_at(const std::string& name, off_t offset, const std::string& bytes) {
  // Without O_TRUNC, repeated calls add pieces to one file. Space before offset that was never
  // written is left as a hole where the file system makes them.
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written =
      pwrite(fd, bytes.data(), bytes.size(), offset) ==
      static_cast<ssize_t>(bytes.size());
  // close comes first in the expression so that it also runs after a short write.
  return close(fd) == 0 && written;
}

// Lengthening this way writes no data: what lies beyond the old end becomes a hole, if the file
// system supports them.
bool set_length(const std::string& name, off_t length) {
  return truncate(name.c_str(), length) == 0;
}

class RegularCopy : public testing::Test {
 protected:
  harness::temp_dir dir_;
};

// The existing destination is longer than the source (20000 bytes against 5000), so a copy that
// failed to truncate would show in the size. A new file is created as 0755 without 077, which is
// 0700, and ends as 0755; the existing one keeps its 0640, because copy_from_open_source clears
// the withheld bits for it.
TEST_F(RegularCopy, CopiesTheDataAndTheTimes) {
  struct content_case {
    const char* what;
    size_t size;
    bool existing_dest;  // a longer file with mode 0640 is rewritten
  };
  const content_case cases[] = {
      {"empty", 0, false},           {"100 bytes", 100, false},
      {"5000 bytes", 5000, false},   {"one megabyte and a bit", 1048577, false},
      {"onto an existing file", 5000, true},
  };
  int n = 0;
  for (const content_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = dir_ / ("s" + std::to_string(n));
    const std::string dest = dir_ / ("d" + std::to_string(n++));
    const std::string bytes = patterned(c.size);
    ASSERT_TRUE(harness::write_file(source, bytes));
    // Both times differ down to the nanosecond, so swapped times or a loss of precision would be
    // noticed.
    const timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    if (c.existing_dest) {
      ASSERT_TRUE(harness::write_file(dest, patterned(20000)));
      ASSERT_EQ(chmod(dest.c_str(), 0640), 0);
    }
    copy_request request{source, dest};
    request.options.keep_times = true;
    request.dest_absent = !c.existing_dest;
    request.dest_perm_bits = 0755;
    request.withheld_bits = 077;  // added back to a new file only
    const copy_outcome outcome = run_copy(dir_, request);
    ASSERT_TRUE(outcome.ran) << outcome.failure;
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.dest_absent, !c.existing_dest);
    const struct stat copied = status_of(dest);  // before a read moves atime
    EXPECT_TRUE(harness::read_file(dest) == bytes);
    EXPECT_EQ(copied.st_size, static_cast<off_t>(c.size));
    EXPECT_EQ(copied.st_mode & 07777, c.existing_dest ? 0640u : 0755u);
    EXPECT_EQ(copied.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(copied.st_atim.tv_nsec, times[0].tv_nsec);
    EXPECT_EQ(copied.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(copied.st_mtim.tv_nsec, times[1].tv_nsec);
  }
}

TEST_F(RegularCopy, ZeroBlocksBecomeHolesBySparseRule) {
  constexpr off_t megabyte = 1 << 20;
  const std::string data = patterned(4096);
  // Data, then a hole to the end.
  const std::string ends_in_hole = dir_ / "ends_in_hole";
  ASSERT_TRUE(write_at(ends_in_hole, 0, data));
  // The 4096 bytes of data are followed by a hole up to one megabyte. A copy that merely seeks
  // over it would stay short, so this source depends on the final ftruncate in copy_data.
  ASSERT_TRUE(set_length(ends_in_hole, megabyte));
  if (status_of(ends_in_hole).st_blocks * 512 >= megabyte)
    GTEST_SKIP() << "the file system under TMPDIR makes no holes";
  // A hole, data in the middle, a hole, data at the end.
  const std::string ends_in_data = dir_ / "ends_in_data";
  ASSERT_TRUE(write_at(ends_in_data, megabyte / 2, data));
  ASSERT_TRUE(write_at(ends_in_data, megabyte - 4096, data));
  // Zeros written out: no holes in the source.
  const std::string zeros = dir_ / "zeros";
  ASSERT_TRUE(harness::write_file(zeros, std::string(megabyte / 4, '\0')));
  // Blocks of zeros but for one byte: at a block's end, at its start, and
  // inside a word.
  std::string nearly(megabyte / 4, '\0');
  // In blocks of 4096 these are the last byte of block 0, the first of block 2, and byte 2049 of
  // block 3, the second byte of its word. all_zeros must stop in front of its marker in each case,
  // or data would be lost in a hole.
  nearly[4095] = nearly[8192] = nearly[12288 + 2049] = 'x';
  const std::string nearly_zeros = dir_ / "nearly_zeros";
  ASSERT_TRUE(harness::write_file(nearly_zeros, nearly));

  struct sparse_case {
    const char* what;
    std::string source;
    sparse_choice sparse_mode;
    bool sparse_copy;
  };
  const sparse_case cases[] = {
      {"auto keeps holes, and the length after a final one", ends_in_hole,
       SPARSE_AUTO, true},
      {"auto keeps holes between data", ends_in_data, SPARSE_AUTO, true},
      {"never writes the zeros out", ends_in_hole, SPARSE_NEVER, false},
      {"auto leaves a dense source dense", zeros, SPARSE_AUTO, false},
      {"always makes holes of written zeros", zeros, SPARSE_ALWAYS, true},
      {"a single byte keeps its block", nearly_zeros, SPARSE_ALWAYS, true},
  };
  int n = 0;
  for (const sparse_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dest = dir_ / ("copy" + std::to_string(n++));
    copy_request request{c.source, dest};
    request.options.sparse_mode = c.sparse_mode;
    const copy_outcome outcome = run_copy(dir_, request);
    ASSERT_TRUE(outcome.ran) << outcome.failure;
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.err, "");
    const struct stat copied = status_of(dest);
    const struct stat original = status_of(c.source);
    EXPECT_EQ(copied.st_size, original.st_size);
    EXPECT_TRUE(harness::read_file(dest) == harness::read_file(c.source));
    const int64_t allocated = static_cast<int64_t>(copied.st_blocks) * 512;
    // The bounds are loose on purpose, as file systems differ in how they allocate. A sparse copy
    // may take up to a quarter of its size: three kept blocks of 4096 are 12288 bytes, well under
    // the 65536 allowed for 262144. A dense one must have at least its full size allocated.
    if (c.sparse_copy)
      EXPECT_LE(allocated, copied.st_size / 4) << "allocated bytes";
    else
      EXPECT_GE(allocated, copied.st_size) << "allocated bytes";
  }
}

// A process that opens fifo for writing, writes each piece, runs after(i)
// once piece i is written, and ends. Its exit status is after's failures.
pid_t start_fifo_writer(const std::string& fifo,
                        const std::vector<std::string>& pieces,
                        const std::function<bool(size_t)>& after) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // If the copy stops reading early, the signal ends the writer, and writer_ended_well then sees
  // that it did not exit normally.
  signal(SIGPIPE, SIG_DFL);
  // Opening a fifo for writing waits until a reader has it open, so the first piece cannot be
  // written before the copy has opened its source.
  const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) _exit(2);
  int failures = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (write(fd, pieces[i].data(), pieces[i].size()) !=
        static_cast<ssize_t>(pieces[i].size()))
      _exit(3);
    if (!after(i)) ++failures;
  }
  // Closing the only writing end is what lets the copy's read return 0 and its loop finish.
  close(fd);
  // _exit rather than exit, so that buffered output and exit handlers inherited through fork are
  // not run a second time.
  _exit(failures);
}

// Waits at most timeout for the writer; kills it after that.
bool writer_ended_well(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // With WNOHANG the result is 0 while the writer still runs. Polling against a deadline keeps a
  // stuck writer from hanging the test.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The killed writer is still waited for, so that it does not remain as a zombie.
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The copying process starts a writer that feeds fifo while the copy reads
// it, and waits for the writer after the copy.
void feed_from_writer(copy_request* request, const std::string& fifo,
                      const std::vector<std::string>& pieces,
                      const std::function<bool(size_t)>& after_piece) {
  // setup and after are separate function objects with captures of their own; sharing the pid lets
  // one store what the other reads. Both run in the copying process, which is the writer's parent
  // and so the one that can wait for it.
  auto writer = std::make_shared<pid_t>(-1);
  request->setup = [=] {
    *writer = start_fifo_writer(fifo, pieces, after_piece);
    return *writer > 0;
  };
  request->after = [=] { return writer_ended_well(*writer, 20s); };
}

// A short read must not end a source that is no regular file: more_to_read stays true for it, and
// only a read of 0 stops the loop.
TEST_F(RegularCopy, FifoIsReadToItsEndInShortReads) {
  const std::string fifo = dir_ / "fifo", dest = dir_ / "dest";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A piece larger than the buffer, then small ones with pauses between.
  const std::vector<std::string> pieces = {patterned(20000), "a", "bc",
                                           patterned(1000), "end"};
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  copy_request request{fifo, dest};
  request.options.copy_specials_as_regular = true;
  // The pause gives the copy time to take each piece alone; without it several could collect in
  // the fifo and arrive in one read.
  feed_from_writer(&request, fifo, pieces, [](size_t) {
    std::this_thread::sleep_for(30ms);
    return true;
  });
  const copy_outcome outcome = run_copy(dir_, request);
  ASSERT_TRUE(outcome.ran) << outcome.failure;
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.err, "");
  const std::string copied = harness::read_file(dest);
  EXPECT_TRUE(copied == all) << copied.size() << " bytes of " << all.size();
  EXPECT_TRUE(S_ISREG(status_of(dest).st_mode));
}

// A fifo as source holds the copy still in the middle, waiting for the second part, so its mode
// can be looked at while it is incomplete. In the first row creation_bits gives 0777 & 0600 =
// 0600; in the second it gives 0755 & ~077 = 0700, and give_attributes brings back 0755.
TEST_F(RegularCopy, NewCopyNeverMoreOpenThanAfter) {
  struct mode_case {
    const char* what;
    bool use_fixed_mode;
    mode_t dest_perm_bits, withheld_bits, while_written, at_the_end;
  };
  const mode_case cases[] = {
      {"a fixed mode (install's 0600) bounds a world-writable source", true,
       0777, 0, 0600, 0600},
      {"withheld bits are added back at the end", false, 0755, 077, 0700,
       0755},
  };
  int n = 0;
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fifo = dir_ / ("fifo" + std::to_string(n));
    const std::string dest = dir_ / ("dest" + std::to_string(n++));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    int report[2];
    // Created before the copying process is forked, so that the writer, a child of that process,
    // inherits the end it reports through.
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const std::vector<std::string> pieces = {"first part,", " second part"};
    copy_request request{fifo, dest};
    request.options.copy_specials_as_regular = true;
    request.options.use_fixed_mode = c.use_fixed_mode;
    request.options.fixed_mode = 0600;
    request.dest_perm_bits = c.dest_perm_bits;
    request.withheld_bits = c.withheld_bits;
    // The writer looks at the copy by name once the first part is in it,
    // while the copy still waits for the rest.
    feed_from_writer(&request, fifo, pieces, [&](size_t piece) {
      if (piece != 0) return true;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      struct stat seen {};
      // Waiting for the size as well as the name makes sure that the first 11 bytes were written,
      // not just that the file was created.
      while (lstat(dest.c_str(), &seen) != 0 ||
             seen.st_size < static_cast<off_t>(pieces[0].size())) {
        // A false result counts as a failure in the writer's exit status; after then fails too,
        // and the test reports that the copy did not run as planned.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
      }
      return write(report[1], &seen.st_mode, sizeof seen.st_mode) ==
             static_cast<ssize_t>(sizeof seen.st_mode);
    });
    const copy_outcome outcome = run_copy(dir_, request);
    // The test's own writing end has to go before the read below. Otherwise a writer that never
    // reported would leave that read waiting instead of returning 0.
    close(report[1]);
    mode_t seen_mode = 0;
    const ssize_t got = read(report[0], &seen_mode, sizeof seen_mode);
    close(report[0]);
    ASSERT_TRUE(outcome.ran) << outcome.failure;
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.err, "");
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof seen_mode));
    EXPECT_EQ(seen_mode & 07777, c.while_written);
    EXPECT_EQ(status_of(dest).st_mode & 07777, c.at_the_end);
    EXPECT_EQ(harness::read_file(dest), pieces[0] + pieces[1]);
  }
}

TEST_F(RegularCopy, SourceReplacedSinceExaminedIsSkipped) {
  const std::string source = dir_ / "source", other = dir_ / "other",
                    dest = dir_ / "dest";
  ASSERT_TRUE(harness::write_file(source, "examined"));
  const struct stat examined = status_of(source);
  ASSERT_TRUE(harness::write_file(other, "replacement"));
  // Both files exist until this moment, so they have different inodes. The name now leads to the
  // other one, and same_inode compares the opened source with the status examined earlier.
  ASSERT_EQ(rename(other.c_str(), source.c_str()), 0);
  copy_request request{source, dest};
  request.examined = examined;
  const copy_outcome outcome = run_copy(dir_, request);
  ASSERT_TRUE(outcome.ran) << outcome.failure;
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.err,
            diagnostic("skipping file ", source,
                       ", as it was replaced while being copied"));
  // The comparison is made before open_destination, so a skipped source leaves no empty file
  // behind.
  EXPECT_NE(access(dest.c_str(), F_OK), 0) << "no copy is made";
}

// A process that holds still with many separate mappings, so that its
// /proc maps file spans several reads and does not change.
pid_t start_mapping_holder() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);  // never outlives a test that lost it
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Neighbouring mappings with equal protection would be merged into one line of the maps file;
    // alternating the protection keeps them apart.
    for (int i = 0; i < 400; ++i)
      if (mmap(nullptr, page, i % 2 ? PROT_READ : PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED)
        _exit(1);
    // Tells the parent that the mappings are complete. The maps file must not be read before that,
    // as it would still be growing.
    if (write(ready[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With this end closed in the parent, a child that dies early makes the read return 0 instead of
  // blocking it.
  close(ready[1]);
  char byte = 0;
  const bool started = pid > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!started && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return started ? pid : -1;
}

// A file that claims size 0 is not offered to copy_file_range, because kernel_copy_fits wants a
// size above 0. In the loop more_to_read then goes on after short reads until a read returns 0,
// which is how the whole text is copied.
TEST_F(RegularCopy, FileUnderProcIsCopiedWhole) {
  const pid_t holder = start_mapping_holder();
  ASSERT_GT(holder, 0);
  const std::string maps = "/proc/" + std::to_string(holder) + "/maps";
  const std::string dest = dir_ / "maps";
  const copy_outcome outcome = run_copy(dir_, copy_request{maps, dest});
  const std::string expected = harness::read_file(maps);
  const off_t reported_size = status_of(maps).st_size;
  // The holder is ended before the first ASSERT after the copy, since a failed ASSERT leaves the
  // test at once.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_TRUE(outcome.ran) << outcome.failure;
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(reported_size, 0);
  EXPECT_GT(expected.size(), 8192u) << "more than one read's worth";
  const std::string copied = harness::read_file(dest);
  EXPECT_TRUE(copied == expected)
      << copied.size() << " bytes of " << expected.size();
}

TEST_F(RegularCopy, FullFileSystemGivesTheWriteError) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  const std::string source = dir_ / "source", mnt = dir_ / "mnt",
                    dest = dir_ / "mnt/dest";
  ASSERT_TRUE(harness::write_file(source, patterned(1 << 20)));
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  copy_request request{source, dest};
  // The small file system exists only in the copying process's namespace.
  request.setup = [&] {
    return harness::enter_private_mount_namespace() &&
           mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") == 0;
  };
  const copy_outcome outcome = run_copy(dir_, request);
  ASSERT_TRUE(outcome.ran) << outcome.failure;
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.err, diagnostic("writing ", dest, with_error(ENOSPC)));
}

TEST_F(RegularCopy, EachFailureIsReportedWithItsNames) {
  // As root the directory belongs to the unprivileged user, who can make
  // and remove entries but cannot read "secret" or write "readonly*".
  if (harness::is_root()) dir_.give_to_unprivileged();
  ASSERT_TRUE(harness::write_file(dir_ / "plain", "data"));
  ASSERT_TRUE(harness::write_file(dir_ / "secret", "s"));
  ASSERT_EQ(chmod((dir_ / "secret").c_str(), 0), 0);
  ASSERT_TRUE(harness::write_file(dir_ / "existing", "old"));
  ASSERT_EQ(mkdir((dir_ / "subdir").c_str(), 0755), 0);
  // Two of them, because the last row removes and replaces its file, while the row before needs
  // one that stays unwritable.
  for (const char* name : {"readonly", "readonly2"}) {
    ASSERT_TRUE(harness::write_file(dir_ / name, "old contents"));
    ASSERT_EQ(chmod((dir_ / name).c_str(), 0444), 0);
  }
  struct failure_case {
    const char* what;
    std::string source, dest;
    bool dest_absent, unprivileged, remove_on_open_failure;
    bool ok;
    std::string err, out;
  };
  // The errors show how far each copy got. A directory opens for reading but fails at the first
  // read, so the source is blamed with "reading". EEXIST comes from O_EXCL, when the caller said
  // that the name was free. Where removal is asked for, unlink follows the failed open, and its
  // own error is the one reported.
  const failure_case cases[] = {
      {"unreadable source", "secret", "d1", true, true, false, false,
       diagnostic("cannot open ", "secret", " for reading" + with_error(EACCES)),
       ""},
      {"no directory for the copy", "plain", "missing/d", true, false, false,
       false,
       diagnostic("cannot create regular file ", "missing/d",
                  with_error(ENOENT)),
       ""},
      {"a new copy is made exclusively", "plain", "existing", true, false,
       false, false,
       diagnostic("cannot create regular file ", "existing", with_error(EEXIST)),
       ""},
      {"an existing directory cannot be rewritten", "plain", "subdir", false,
       false, false, false,
       diagnostic("cannot create regular file ", "subdir", with_error(EISDIR)),
       ""},
      {"nor removed", "plain", "subdir", false, false, true, false,
       diagnostic("cannot remove ", "subdir", with_error(EISDIR)), ""},
      {"a directory cannot be read", "subdir", "d6", true, false, false, false,
       diagnostic("reading ", "subdir", with_error(EISDIR)), ""},
      {"an unwritable file is not rewritten", "plain", "readonly2", false,
       true, false, false,
       diagnostic("cannot create regular file ", "readonly2",
                  with_error(EACCES)),
       ""},
      {"but removed and made anew when asked", "plain", "readonly", false, true,
       true, true, "", "removed " + std::string(quote_name("readonly")) + "\n"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    copy_request request{c.source, c.dest};
    // Relative names also keep the expected messages independent of where the temporary directory
    // lies.
    request.cwd = dir_.path();
    request.dest_absent = c.dest_absent;
    request.unprivileged = c.unprivileged;
    request.options.remove_dest_on_open_failure = c.remove_on_open_failure;
    // Switched on for each row, so that an empty expected output also proves that nothing was
    // removed without being asked.
    request.options.print_actions = true;
    const copy_outcome outcome = run_copy(dir_, request);
    ASSERT_TRUE(outcome.ran) << outcome.failure;
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, c.out);
  }
  // The one made anew holds the data, with the bits it was created with.
  EXPECT_EQ(harness::read_file(dir_ / "readonly"), "data");
  // 0644 is the request's default dest_perm_bits under a umask of 0; the 0444 of the removed file
  // left no trace.
  EXPECT_EQ(status_of(dir_ / "readonly").st_mode & 07777, 0644u);
  // The failed exclusive open must not have truncated the file.
  EXPECT_EQ(harness::read_file(dir_ / "existing"), "old");
}

TEST_F(RegularCopy, SetIdBitsTravelOnlyWithTheOwner) {
  SKIP_UNLESS_ROOT();
  dir_.give_to_unprivileged();
  const std::string root_source = dir_ / "root_source";
  const std::string other_source = dir_ / "other_source";
  for (const std::string& name : {root_source, other_source}) {
    ASSERT_TRUE(harness::write_file(name, "program"));
    ASSERT_EQ(chmod(name.c_str(), 04755), 0);
  }
  ASSERT_EQ(chown(other_source.c_str(), harness::unprivileged_uid,
                  harness::unprivileged_gid),
            0);
  ASSERT_EQ(chmod(other_source.c_str(), 04755), 0);  // chown cleared it
  struct owner_case {
    const char* what;
    std::string source, dest;
    bool unprivileged;
    uid_t owner;
    mode_t mode;
  };
  // Both sources have mode 04755. When the owner was not given, give_attributes clears 07000
  // before it sets the permissions, and 0755 is left. When root has changed the owner, the
  // permissions are set after that change, so the set-id bit survives it.
  const owner_case cases[] = {
      {"root gives the copy its owner and keeps the bits", "other_source",
       "copy1", false, harness::unprivileged_uid, 04755},
      {"an ordinary user cannot, silently, and drops them", "root_source",
       "copy2", true, harness::unprivileged_uid, 0755},
  };
  for (const owner_case& c : cases) {
    SCOPED_TRACE(c.what);
    copy_request request{c.source, c.dest};
    request.cwd = dir_.path();
    request.unprivileged = c.unprivileged;
    request.options.keep_owner = true;
    request.options.keep_permissions = true;
    request.options.owner_change_privileged = !c.unprivileged;
    request.dest_perm_bits = 0755;
    request.withheld_bits = 077;
    const copy_outcome outcome = run_copy(dir_, request);
    ASSERT_TRUE(outcome.ran) << outcome.failure;
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.err, "");
    const struct stat copied = status_of(dir_ / c.dest);
    EXPECT_EQ(copied.st_uid, c.owner);
    EXPECT_EQ(copied.st_mode & 07777, c.mode);
  }
}

// ---- the kernel's copy and the hole finder ---------------------------------

std::vector<harness::refused_syscall> kernel_copy_refused(int error) {
  return {{__NR_copy_file_range, error}};
}

// Leaves the read loop alone: no kernel copy, and no answer about the holes
// of the source, whose descriptor is source_fd.
std::vector<harness::refused_syscall> loop_only(int source_fd) {
  // ENOSYS on the first call makes copy_in_kernel answer UNFIT, which sends the copy to the loop.
  std::vector<harness::refused_syscall> calls = kernel_copy_refused(ENOSYS);
  const uint32_t fd = static_cast<uint32_t>(source_fd);
  // Only these two kinds of seek are refused, and only on the source. pass_over_hole then gets an
  // error other than ENXIO, stops asking, and stays where it is; its SEEK_SET on the same
  // descriptor still has to work.
  for (uint32_t whence : {SEEK_DATA, SEEK_HOLE}) {
    calls.push_back({__NR_lseek, EINVAL, {{0, fd}, {2, whence}}});
#ifdef __NR__llseek
    // This variant of the call takes the offset in two halves and a pointer for the result, so
    // whence is its fifth argument instead of the third.
    calls.push_back({__NR__llseek, EINVAL, {{0, fd}, {4, whence}}});
#endif
  }
  return calls;
}

// The descriptor that the copy's first open will get.
int next_descriptor() {
  // open gives out the lowest free number, so the number freed here is the one the next open
  // receives. That holds only while no other descriptor is opened and kept, or closed, in between.
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

// Bytes this process has read so far.
long long bytes_read_so_far() {
  // The rchar counter grows with what read calls return for any file, so only the difference
  // between two calls of this function says something, and it includes small reads other than the
  // source's.
  const std::string io = harness::read_file("/proc/self/io");
  const size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

// "0-4096 524288-528384": where name has data.
std::string data_map(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  std::string map;
  for (off_t at = 0; fd >= 0;) {
    // The two seeks take turns: from at to the next data, then to the hole after it. The end of
    // the file counts as a hole, so the last region gets an end too. Beyond the last data
    // SEEK_DATA fails, which ends the loop.
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    at = lseek(fd, data, SEEK_HOLE);
    map += std::to_string(data) + "-" + std::to_string(at) + " ";
  }
  if (fd >= 0) close(fd);
  return map;
}

std::string access_list(const std::string& name) {
  const acl_t list = acl_get_file(name.c_str(), ACL_TYPE_ACCESS);
  if (!list) return "none";
  char* text = acl_to_any_text(list, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
  // The text is copied into the string before acl_free releases it.
  std::string result = text ? text : "unprintable";
  acl_free(text);
  acl_free(list);
  return result;
}

// Everything of a copy that the way of copying must not change.
std::string copy_facts(const std::string& dest, const std::string& source,
                       bool with_times) {
  struct stat st {};
  // The status is taken before the contents are compared, because reading the copy may move its
  // access time.
  if (lstat(dest.c_str(), &st) != 0) return "absent";
  char facts[256];
  snprintf(facts, sizeof facts, "size %lld, blocks %lld, mode %04o, owner %u:%u, ",
           static_cast<long long>(st.st_size), static_cast<long long>(st.st_blocks),
           static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
           static_cast<unsigned>(st.st_gid));
  std::string result = facts;
  if (with_times) {
    snprintf(facts, sizeof facts, "times %lld.%09ld %lld.%09ld, ",
             static_cast<long long>(st.st_atim.tv_sec), st.st_atim.tv_nsec,
             static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    result += facts;
  }
  const bool same = harness::read_file(dest) == harness::read_file(source);
  return result + "data at " + data_map(dest) + "acl " + access_list(dest) +
         (same ? ", the same bytes" : ", other bytes");
}

// How a copy is made to go: untouched, through the read loop alone, or with
// the kernel's copy refused with an error; with every read of the source
// refused, to show that the kernel copied it; counting the bytes read, to
// show that holes were passed over.
struct way_of_copying {
  // The defaults leave the copy untouched. loop_only and kernel_copy_error are alternatives: when
  // both are given, the list made for the error replaces the other one. source_unread adds to
  // either.
  bool loop_only = false;
  int kernel_copy_error = 0;  // when not 0
  bool source_unread = false;
  bool count_reads = false;
};

// Copies as request says, the way given, and returns what the copying
// process saw: its messages, with count_reads the bytes read ("read N, "),
// and the copy's facts, times only where they are kept.
std::string copy_and_describe(const harness::temp_dir& dir, copy_request request,
                              const way_of_copying& way,
                              const std::function<bool()>& prepare = nullptr) {
  // Shared because setup stores the count and after reads it, each through its own copy of the
  // pointer.
  auto reads_before = std::make_shared<long long>(0);
  const std::string source = request.source, dest = request.dest;
  const bool times_kept = request.options.keep_times;
  request.setup = [=] {
    // Runs before the descriptor number is worked out and before anything is refused, as it may
    // create files and mounts of its own.
    if (prepare && !prepare()) return false;
    const int source_fd = next_descriptor();
    std::vector<harness::refused_syscall> refused;
    if (way.loop_only) refused = loop_only(source_fd);
    if (way.kernel_copy_error != 0) refused = kernel_copy_refused(way.kernel_copy_error);
    if (way.source_unread)
      refused.push_back({__NR_read, EIO, {{0, static_cast<uint32_t>(source_fd)}}});
    *reads_before = bytes_read_so_far();
    return harness::refuse_syscalls(refused);
  };
  request.after = [=] {
    if (way.count_reads)
      printf("read %lld, ", bytes_read_so_far() - *reads_before);
    // The refusals name the source's descriptor: what is looked at now
    // gets others.
    const int plug = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Described inside the copying process, because the copy may lie on a file system that only
    // this process can see. Standard output goes to the file that run_copy reads.
    printf("%s", copy_facts(dest, source, times_kept).c_str());
    close(plug);
    return true;
  };
  const copy_outcome outcome = run_copy(dir, request);
  if (!outcome.ran) return "not run: " + outcome.failure;
  // Result, messages and facts in one string, so that two ways of copying can be compared with a
  // single EXPECT_EQ, which prints both sides when they differ.
  return std::string(outcome.ok ? "ok" : "failed") + " [" + outcome.err + "] " +
         outcome.out;
}

// Fixed times for name: each copy reads its source, which may move its
// access time.
bool set_old_times(const std::string& name) {
  const timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  return utimensat(AT_FDCWD, name.c_str(), times, 0) == 0;
}

// The N of "read N, " at the start of description, which loses it.
long long take_read_count(std::string* description) {
  const size_t at = description->find("] read ");
  if (at == std::string::npos) return -1;
  const size_t end = description->find(", ", at);
  const long long count = std::stoll(description->substr(at + 7));
  // From "ok [] read 8192, size 5" the number 8192 is returned and "ok [] size 5" remains, since
  // the cut runs from after "] " to after the comma and its space.
  description->erase(at + 2, end + 2 - (at + 2));
  return count;
}

bool keeps_acls(const std::string& name) {
  // The list stays on the file, so this both finds out whether the file system takes access lists
  // and gives the source one to be copied. The mask of r-- keeps the mode at 0640.
  const acl_t list = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
  const bool kept = list && acl_set_file(name.c_str(), ACL_TYPE_ACCESS, list) == 0;
  acl_free(list);
  return kept;
}

// Each source is copied twice, first through the read loop alone and then by whatever faster way
// applies, and the two descriptions must be equal. Where through_kernel is set, reads of the
// source fail during the fast copy, so it can only succeed if the kernel moved the data.
TEST_F(RegularCopy, FastPathsLeaveWhatTheReadLoopLeaves) {
  constexpr off_t megabyte = 1 << 20;
  std::string zero_blocks = patterned(5 * 4096);
  // Blocks 1 and 2 of the five become zeros that are really written: data in the source, yet fit
  // to become holes in the copy.
  std::fill(zero_blocks.begin() + 4096, zero_blocks.begin() + 3 * 4096, '\0');
  struct source_case {
    const char* what;
    std::vector<std::pair<off_t, std::string>> pieces;
    off_t length;  // after the pieces: a hole up to it
    sparse_choice sparse_mode;
    bool through_kernel;
  };
  // Rows with through_kernel false are those that kernel_copy_fits turns down: an empty source,
  // one that looks sparse, or a copy that is to get holes. The unaligned end tests the rounding:
  // with blocks of 4096 the hole up to 4195304 is passed over to 4194304, and the last 1000 zeros
  // go through the scan.
  const source_case cases[] = {
      {"empty", {}, 0, SPARSE_AUTO, false},
      {"100 bytes", {{0, patterned(100)}}, 0, SPARSE_AUTO, true},
      {"several blocks", {{0, patterned(5000)}}, 0, SPARSE_AUTO, true},
      {"a few megabytes", {{0, patterned(3 * megabyte + 7)}}, 0, SPARSE_AUTO, true},
      {"zero blocks among data, never holes", {{0, zero_blocks}}, 0,
       SPARSE_NEVER, true},
      {"zero blocks among data, always holes", {{0, zero_blocks}}, 0,
       SPARSE_ALWAYS, false},
      {"holes between data", {{megabyte, patterned(4096)}, {3 * megabyte, patterned(100)}},
       4 * megabyte, SPARSE_AUTO, false},
      {"data in the middle of a block after a hole",
       {{megabyte + 1000, "ten bytes!"}}, 2 * megabyte + 123, SPARSE_AUTO, false},
      {"a hole to an unaligned end", {{0, zero_blocks}}, 4 * megabyte + 1000,
       SPARSE_AUTO, false},
      {"a sparse source with holes never made", {{megabyte, patterned(4096)}},
       2 * megabyte, SPARSE_NEVER, false},
  };
  const bool root = harness::is_root();
  int n = 0;
  for (const source_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = dir_ / ("source" + std::to_string(n++));
    ASSERT_TRUE(harness::write_file(source, ""));
    for (const auto& [offset, bytes] : c.pieces) ASSERT_TRUE(write_at(source, offset, bytes));
    if (c.length > 0) {
      ASSERT_TRUE(set_length(source, c.length));
    }
    // Measured on the file rather than taken from the row, so that the checks on read counts drop
    // out where the file system makes no holes.
    const bool has_holes = status_of(source).st_blocks * 512 < status_of(source).st_size / 2;
    ASSERT_EQ(chmod(source.c_str(), 0640), 0);
    const bool with_acl = keeps_acls(source);
    if (root) {
      ASSERT_EQ(chown(source.c_str(), harness::unprivileged_uid,
                      harness::unprivileged_gid),
                0);
    }
    std::string seen[2];
    for (const bool fast : {false, true}) {
      // Repeated for both copies: the first may have moved the access time, and the times are part
      // of what is compared.
      ASSERT_TRUE(set_old_times(source));
      copy_request request{source, source + (fast ? ".fast" : ".loop")};
      request.options.sparse_mode = c.sparse_mode;
      request.options.keep_times = request.options.keep_owner =
          request.options.keep_permissions = true;
      request.dest_perm_bits = 0640;
      way_of_copying way;
      way.loop_only = !fast;
      // Only for the fast copy, as the loop has to read the source.
      way.source_unread = fast && c.through_kernel;
      way.count_reads = has_holes;
      seen[fast] = copy_and_describe(dir_, request, way);
    }
    EXPECT_TRUE(seen[1].starts_with("ok [] ")) << seen[1];
    EXPECT_NE(seen[1].find(", the same bytes"), std::string::npos) << seen[1];
    if (with_acl) {
      EXPECT_NE(seen[1].find("u:65534:r--"), std::string::npos) << seen[1];
    }
    if (root) {
      EXPECT_NE(seen[1].find("owner 65534:65534"), std::string::npos) << seen[1];
    }
    // The read counts may differ; all else is the same.
    const long long loop_read = take_read_count(&seen[0]);
    const long long fast_read = take_read_count(&seen[1]);
    // With holes never made the zeros must be read and written either way, so the counts prove
    // nothing there. Otherwise the fast copy stays under 64 KiB, although its source is megabytes
    // long, while the loop reads at least the whole length.
    if (has_holes && c.sparse_mode != SPARSE_NEVER) {
      EXPECT_LT(fast_read, 64 * 1024) << "holes passed over unread";
      EXPECT_GE(loop_read, c.length) << "the loop reads the zeros";
    }
    EXPECT_EQ(seen[1], seen[0]);
  }
}

// The example of a pseudo file: one that reports a size it does not have.
std::string pseudo_file_with_a_size() {
  for (const char* name : {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
                           "/sys/power/state"}) {
    struct stat st {};
    const std::string bytes = harness::read_file(name);
    // An empty file would be useless here, since a copy that stopped too early would look right.
    if (stat(name, &st) == 0 && !bytes.empty() && st.st_size > static_cast<off_t>(bytes.size()))
      return name;
  }
  return "";
}

TEST_F(RegularCopy, EachFallBackGivesTheLoopsCopy) {
  const std::string source = dir_ / "source";
  ASSERT_TRUE(harness::write_file(source, patterned(300000)));
  struct fall_back_case {
    const char* what;
    int error;
  };
  const fall_back_case cases[] = {
      {"a file system without the call", ENOSYS},
      {"files on two file systems", EXDEV},
      {"files that the call refuses", EINVAL},
      {"a file system that cannot", EOPNOTSUPP},
      {"a copy not permitted", EPERM},
      {"descriptors the call cannot use", EBADF},
      {"nothing copied from a source that has data", 0},
  };
  int n = 0;
  for (const fall_back_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dest = dir_ / ("dest" + std::to_string(n++));
    copy_request request{source, dest};
    request.options.keep_times = true;
    way_of_copying refused, loop;
    refused.kernel_copy_error = c.error;
    loop.loop_only = true;
    ASSERT_TRUE(set_old_times(source));
    const std::string fallen_back = copy_and_describe(dir_, request, refused);
    // Both copies use the same name, and run_copy is told that it is free, so the exclusive open
    // would fail if the first copy were still there.
    unlink(dest.c_str());
    ASSERT_TRUE(set_old_times(source));
    EXPECT_EQ(fallen_back, copy_and_describe(dir_, request, loop));
    EXPECT_TRUE(fallen_back.starts_with("ok [] ")) << fallen_back;
    EXPECT_NE(fallen_back.find(", the same bytes"), std::string::npos) << fallen_back;
  }
}

// The first read is shorter than the size promised, so more_to_read asks for more, and the next
// read of 0 ends the loop. Comparing sizes alone could not tell when such a file is finished.
TEST_F(RegularCopy, PseudoFileOfMadeUpSizeCopiedWhole) {
  const std::string pseudo = pseudo_file_with_a_size();
  if (pseudo.empty()) GTEST_SKIP() << "no pseudo file that reports a size here";
  int n = 0;
  for (const sparse_choice sparse_mode : {SPARSE_AUTO, SPARSE_NEVER}) {
    const std::string dest = dir_ / ("dest" + std::to_string(n++));
    copy_request request{pseudo, dest};
    request.options.sparse_mode = sparse_mode;
    const copy_outcome outcome = run_copy(dir_, request);
    ASSERT_TRUE(outcome.ran) << outcome.failure;
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(harness::read_file(dest), harness::read_file(pseudo)) << pseudo;
  }
}

TEST_F(RegularCopy, AcrossFileSystemsFallsBackToLoop) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  const std::string source = dir_ / "source", mnt = dir_ / "mnt";
  ASSERT_TRUE(harness::write_file(source, patterned(300000)));
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  // The other file system exists only in the copying process's namespace.
  const auto mount_tmpfs = [&] {
    return harness::enter_private_mount_namespace() &&
           mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") == 0;
  };
  copy_request request{source, mnt + "/dest"};
  request.options.keep_times = true;
  way_of_copying untouched, loop;
  loop.loop_only = true;
  ASSERT_TRUE(set_old_times(source));
  const std::string across = copy_and_describe(dir_, request, untouched, mount_tmpfs);
  ASSERT_TRUE(set_old_times(source));
  EXPECT_EQ(across, copy_and_describe(dir_, request, loop, mount_tmpfs));
  EXPECT_TRUE(across.starts_with("ok [] ")) << across;
  EXPECT_NE(across.find(", the same bytes"), std::string::npos) << across;
}

TEST_F(RegularCopy, FailingKernelCopyReportsAsTheLoop) {
  const std::string source = dir_ / "source", dest = dir_ / "dest";
  ASSERT_TRUE(harness::write_file(source, patterned(1 << 20)));
  // Which side failed is told by the error: only writing runs out of room.
  struct failure_case {
    int error;
    std::string err;
  };
  // None of these errors is in kernel_copy_unsupported, so the copy fails even at the first call
  // instead of falling back to the loop, and write_side_error picks the file to name.
  const failure_case cases[] = {
      {EIO, diagnostic("reading ", source, with_error(EIO))},
      {ENOMEM, diagnostic("reading ", source, with_error(ENOMEM))},
      {ENOSPC, diagnostic("writing ", dest, with_error(ENOSPC))},
      {EDQUOT, diagnostic("writing ", dest, with_error(EDQUOT))},
      {EFBIG, diagnostic("writing ", dest, with_error(EFBIG))},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(strerror(c.error));
    copy_request request{source, dest};
    request.setup = [&] {
      return harness::refuse_syscalls(kernel_copy_refused(c.error));
    };
    const copy_outcome outcome = run_copy(dir_, request);
    // A failed copy leaves its destination in place, and the next row needs the name free.
    // Removing it ahead of the ASSERT keeps the rows independent.
    unlink(dest.c_str());
    ASSERT_TRUE(outcome.ran) << outcome.failure;
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST_F(RegularCopy, LimitMidCopyIsWriteErrorEitherWay) {
  const std::string source = dir_ / "source", dest = dir_ / "dest";
  ASSERT_TRUE(harness::write_file(source, patterned(1 << 20)));
  // The file-size limit stops the kernel's copy after its first call.
  const auto limit_size = [] {
    const rlimit limit = {256 * 1024, 256 * 1024};
    // Left at its default, SIGXFSZ would kill the process at the limit; ignored, the write fails
    // with EFBIG, which the copy can report.
    return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  way_of_copying untouched, loop;
  loop.loop_only = true;
  const std::string fast = copy_and_describe(dir_, copy_request{source, dest}, untouched, limit_size);
  unlink(dest.c_str());
  EXPECT_EQ(fast, copy_and_describe(dir_, copy_request{source, dest}, loop, limit_size));
  // 262144 is the limit of 256 KiB: what was written before the failure remains in the copy,
  // whichever way it was made.
  EXPECT_TRUE(fast.starts_with("failed [" + diagnostic("writing ", dest, with_error(EFBIG)) + "] size 262144,"))
      << fast;
}

TEST_F(RegularCopy, FullDiskMidCopyIsWriteErrorEitherWay) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  const std::string mnt = dir_ / "mnt", source = mnt + "/source", dest = mnt + "/dest";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  // Source and copy on one small file system, which the copy fills.
  const auto fill_tmpfs = [&] {
    return harness::enter_private_mount_namespace() &&
           mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") == 0 &&
           harness::write_file(source, patterned(600 * 1024));
  };
  way_of_copying untouched, loop;
  loop.loop_only = true;
  const std::string fast = copy_and_describe(dir_, copy_request{source, dest}, untouched, fill_tmpfs);
  EXPECT_EQ(fast, copy_and_describe(dir_, copy_request{source, dest}, loop, fill_tmpfs));
  EXPECT_TRUE(fast.starts_with("failed [" + diagnostic("writing ", dest, with_error(ENOSPC)) + "]"))
      << fast;
}

}  // namespace
