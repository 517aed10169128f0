// SPDX-License-Identifier: MIT
#include "initctl_stand_in.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "harness.h"

namespace need_test {

namespace {

using clock = std::chrono::steady_clock;

// Plays the daemon's side of the control FIFO and watches client processes through /proc and the
// file system. listen() sets fd_, which receive(), idle(), fill() and drain() then use until
// hang_up() or the destructor closes it. receive() turns raw bytes into a request_record, which
// is_request() checks and serve_listing() uses to find the client's own FIFO. Changes in other
// processes are awaited by wait_until(), which polls every 2 milliseconds for about 20 seconds.
constexpr auto poll_interval = std::chrono::milliseconds(2);
constexpr auto patience = std::chrono::seconds(20);

// Copies the bytes because the view need not be aligned for an int32_t. The caller must have
// checked that four bytes follow OFFSET.
int32_t field_at(std::string_view raw, size_t offset) {
  int32_t value;
  memcpy(&value, raw.data() + offset, sizeof value);
  return value;
}

}  // namespace

// CONDITION is tried before the clock is looked at, so it runs at least once, and once more after
// the last sleep.
bool wait_until(const std::function<bool()>& condition) {
  const auto deadline = clock::now() + patience;
  for (;;) {
    if (condition()) return true;
    if (clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll_interval);
  }
}

// Input of another size yields the default record, with command -1 and both flags false. For the
// name "foo", end is 3 and bytes 3 to 4079 of the field must be zero. With no zero byte, end is
// npos and the name takes the whole field.
request_record decode_record(std::string_view raw) {
  request_record record;
  if (raw.size() != record_size) return record;
  record.command = field_at(raw, 0);
  record.pid = field_at(raw, 4);
  record.ppid = field_at(raw, 8);
  std::string_view field = raw.substr(12);
  size_t end = field.find('\0');
  record.terminated = end != std::string_view::npos;
  record.name = std::string(field.substr(0, end));
  record.rest_zero = record.terminated && field.find_first_not_of('\0', end) ==
                                              std::string_view::npos;
  return record;
}

::testing::AssertionResult is_request(const request_record& record,
                                      int32_t command, pid_t pid,
                                      const std::string& name) {
  // Names are cut to 40 characters, with their full length printed, because one can fill the
  // 4080-byte field.
  auto failure = [&] {
    return ::testing::AssertionFailure()
           << "record {command " << record.command << ", pid " << record.pid
           << ", ppid " << record.ppid << ", name of " << record.name.size()
           << " bytes \"" << record.name.substr(0, 40) << "\""
           << (record.terminated ? "" : " unterminated")
           << (record.rest_zero ? "" : " with bytes after its end")
           << "}, expected {command " << command << ", pid " << pid << ", ppid "
           << getpid() << ", name \"" << name.substr(0, 40) << "\" of "
           << name.size() << " bytes}: ";
  };
  if (record.command != command) return failure() << "command";
  if (record.pid != pid) return failure() << "pid";
  if (record.ppid != getpid()) return failure() << "parent pid";
  if (!record.terminated || !record.rest_zero) return failure() << "name field";
  if (record.name != name) return failure() << "name";
  return ::testing::AssertionSuccess();
}

initctl_stand_in::initctl_stand_in(std::string path, mode_t mode)
    : path_(std::move(path)) {
  // mkfifo's mode passes through the umask, which at 022 would turn 0666 into 0644; chmod sets
  // MODE exactly.
  if (mkfifo(path_.c_str(), 0600) < 0 || chmod(path_.c_str(), mode) < 0)
    ADD_FAILURE() << "mkfifo " << path_ << ": " << strerror(errno);
}

initctl_stand_in::~initctl_stand_in() {
  if (fd_ >= 0) close(fd_);
}

bool initctl_stand_in::listen() {
  // Read and write: the FIFO never sees its last writer leave, so reads
  // wait for the next client instead of reporting end of file.
  fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) ADD_FAILURE() << "open " << path_ << ": " << strerror(errno);
  return fd_ >= 0;
}

bool initctl_stand_in::receive(request_record& record,
                               std::chrono::milliseconds timeout) {
  // One read after poll() is enough: a 4092-byte write is within Linux's PIPE_BUF of 4096, so it
  // enters the FIFO in one piece and never mixes with another client's.
  pollfd ready = {fd_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) {
    ADD_FAILURE() << "no request arrived";
    return false;
  }
  // Every client writes whole records, so every read of one record's size
  // must return exactly one.
  char raw[record_size + 1];
  ssize_t got = read(fd_, raw, record_size);
  if (got != static_cast<ssize_t>(record_size)) {
    ADD_FAILURE() << "a read returned " << got << " bytes, not one record";
    return false;
  }
  record = decode_record(std::string_view(raw, record_size));
  return true;
}

bool initctl_stand_in::idle() {
  char byte;
  // A waiting byte is consumed by this check, so after a false result the next record can no
  // longer be read whole. EAGAIN relies on the O_NONBLOCK set in listen().
  return read(fd_, &byte, 1) < 0 && errno == EAGAIN;
}

size_t initctl_stand_in::fill() {
  static const char page[4096] = {};
  size_t total = 0;
  for (;;) {
    // Writes of 4096 bytes go in whole or not at all. With a capacity of 65536 bytes, sixteen
    // succeed and the seventeenth fails with EAGAIN, which ends the loop.
    ssize_t put = write(fd_, page, sizeof page);
    if (put <= 0) break;
    total += static_cast<size_t>(put);
  }
  return total;
}

bool initctl_stand_in::drain(size_t bytes) {
  char chunk[4096];
  while (bytes > 0) {
    // Asking for no more than what is left keeps a record queued behind the filler intact.
    ssize_t got = read(fd_, chunk, std::min(bytes, sizeof chunk));
    if (got <= 0) return false;
    bytes -= static_cast<size_t>(got);
  }
  return true;
}

void initctl_stand_in::hang_up() {
  if (fd_ >= 0) close(fd_);
  // Keeps the destructor from closing the same number again, when it may already belong to another
  // file.
  fd_ = -1;
}

std::string seen_from_test(const std::string& tmp_root,
                           const std::string& name) {
  // With TMP_ROOT "/x/tmp", "/tmp/fileAb12Cd" becomes "/x/tmp/fileAb12Cd". NAME must have at least
  // four characters, or substr throws.
  return tmp_root + name.substr(std::string_view("/tmp").size());
}

bool initctl_stand_in::serve_listing(
    const request_record& record, const std::string& tmp_root,
    std::string_view listing, std::string& problem,
    const std::function<void()>& before_writing) {
  const std::string fifo = seen_from_test(tmp_root, record.name);
  // The client opens its end only after its request is sent; until then an
  // open that does not wait fails with ENXIO.
  int out = -1;
  if (!wait_until([&] {
        out = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Only ENXIO is worth another try; success or a different error ends the wait at once.
        return out >= 0 || errno != ENXIO;
      }) ||
      out < 0) {
    problem = "cannot open " + fifo + " for writing: " + strerror(errno);
    return false;
  }
  // Drops O_NONBLOCK, so that writing a listing larger than the FIFO waits for the client to read
  // instead of failing with EAGAIN.
  fcntl(out, F_SETFL, 0);
  bool ok = true;
  if (!wait_for_path(fifo, true)) {
    problem = "the client left its FIFO in /tmp while reading it";
    ok = false;
  }
  // Runs even when the client's FIFO name is still there; only the writing is skipped then.
  if (before_writing) before_writing();
  while (ok && !listing.empty()) {
    ssize_t put = write(out, listing.data(), listing.size());
    if (put <= 0) {
      problem = std::string("writing the listing: ") + strerror(errno);
      ok = false;
      break;
    }
    listing.remove_prefix(static_cast<size_t>(put));
  }
  close(out);
  return ok;
}

bool wait_until_replies_blocked(pid_t pid) {
  // Signal n is bit n - 1 of the mask. On x86 Linux the three are 10, 12 and 29, which gives
  // 0x10000a00.
  const unsigned long long wanted =
      (1ull << (SIGUSR1 - 1)) | (1ull << (SIGUSR2 - 1)) | (1ull << (SIGIO - 1));
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  return wait_until([&] {
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("SigBlk:", 0) == 0)
        return (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted;
    return false;
  });
}

bool wait_until_writing(pid_t pid) {
  const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
  // The first field is the number of the call the process waits in, in its
  // own architecture's numbering, which is this build's.
  const std::string writing = std::to_string(SYS_write) + " ";
  // The space that ends the wanted text stops a number from matching a longer one: on x86-64 "1 "
  // does not match "16 ".
  return wait_until(
      [&] { return harness::read_file(syscall).rfind(writing, 0) == 0; });
}

bool wait_for_path(const std::string& path, bool gone) {
  return wait_until([&] {
    struct stat st;
    // lstat counts a dangling link as existing, and each failure of it, not just ENOENT, counts as
    // gone.
    return (lstat(path.c_str(), &st) < 0) == gone;
  });
}

}  // namespace need_test
