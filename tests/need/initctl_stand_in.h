// SPDX-License-Identifier: MIT
// A stand-in for the init daemon, run inside the test process: it reads the
// clients' request records from a FIFO of the test's own and answers them
// the way a test asks for.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace need_test {

inline constexpr size_t record_size = 4092;
inline constexpr size_t name_field_size = 4080;

// One record as the daemon sees it.
struct request_record {
  int32_t command = -1, pid = -1, ppid = -1;
  std::string name;         // the text before the first zero byte
  bool terminated = false;  // the name field holds a zero byte
  bool rest_zero = false;   // every byte after that zero is zero too
};

// Splits 4092 raw bytes at the record's offsets.
request_record decode_record(std::string_view raw);

// Whether RECORD is a whole request of COMMAND for NAME from the client PID
// started by this test process: the name zero-terminated with zero bytes
// after it.
::testing::AssertionResult is_request(const request_record& record,
                                      int32_t command, pid_t pid,
                                      const std::string& name);

class initctl_stand_in {
 public:
  // Makes the FIFO at PATH, writable by everybody unless MODE says less,
  // without reading it yet: until listen(), clients' opens wait.
  explicit initctl_stand_in(std::string path, mode_t mode = 0666);
  ~initctl_stand_in();
  initctl_stand_in(const initctl_stand_in&) = delete;
  initctl_stand_in& operator=(const initctl_stand_in&) = delete;

  const std::string& path() const { return path_; }

  // Holds the FIFO open for reading from now on.
  bool listen();

  // Reads one record; false when none arrives in time or a read does not
  // return exactly one whole record.
  bool receive(request_record& record,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // True when not a single byte is waiting in the FIFO.
  bool idle();

  // Fills the FIFO to capacity, so that the next client's write waits, and
  // returns how many bytes went in; drain() takes them out again.
  size_t fill();
  bool drain(size_t bytes);

  // Stops reading for good, as a daemon that goes away: a client writing
  // then finds no reader.
  void hang_up();

  // Answers a listing request: opens the client's FIFO (its /tmp seen here as
  // TMP_ROOT) for writing, waits until the client has removed its name, then
  // runs BEFORE_WRITING, if any, then writes LISTING and closes. PROBLEM
  // tells what went wrong.
  bool serve_listing(const request_record& record, const std::string& tmp_root,
                     std::string_view listing, std::string& problem,
                     const std::function<void()>& before_writing = nullptr);

 private:
  std::string path_;
  int fd_ = -1;
};

// Where the client's listing FIFO NAME (under /tmp) is seen from the test.
std::string seen_from_test(const std::string& tmp_root,
                           const std::string& name);

// Waits until /proc shows that process PID blocks SIGUSR1, SIGUSR2 and SIGIO.
bool wait_until_replies_blocked(pid_t pid);

// Waits until process PID waits inside a write call, as a client does while
// the control FIFO is full.
bool wait_until_writing(pid_t pid);

// Polls CONDITION until it holds; false when it never did in time.
bool wait_until(const std::function<bool()>& condition);

// Waits until PATH no longer exists (or, with GONE false, exists).
bool wait_for_path(const std::string& path, bool gone);

}  // namespace need_test
