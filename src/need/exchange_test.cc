// SPDX-License-Identifier: MIT
#include "need/exchange.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/random.h>
#include <sys/syscall.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "harness.h"

#ifndef GRND_INSECURE
#define GRND_INSECURE 0x0004
#endif

namespace {

// "/tmp/file" followed by six letters or digits.
bool is_listing_fifo_name(const std::string& text) {
  if (text.size() != 15 || text.compare(0, 9, "/tmp/file") != 0) return false;
  for (size_t k = 9; k < text.size(); ++k)
    if (!isalnum(static_cast<unsigned char>(text[k]))) return false;
  return true;
}

// Makes count names; the first problem, or "".
std::string problem_with_names(int count) {
  std::set<std::string> seen;
  for (int i = 0; i < count; ++i) {
    char name[32];
    memset(name, 'x', sizeof name);
    make_listing_fifo_name(name);
    const std::string text(name);
    if (!is_listing_fifo_name(text)) return "malformed name " + text;
    if (!seen.insert(text).second) return "repeated name " + text;
  }
  return "";
}

TEST(ListingFifo, NameInTmpWithSixRandomAlnums) {
  EXPECT_EQ(problem_with_names(200), "");
}

// What getrandom does, by its flags, in a kernel the test makes up.
struct kernel_row {
  const char* what;
  uint32_t insecure, nonblock, blocking;  // seccomp actions
};

constexpr uint32_t allowed = SECCOMP_RET_ALLOW;
// A call that could wait for the pool ends the process.
constexpr uint32_t killed = SECCOMP_RET_KILL_PROCESS;
constexpr uint32_t fails_with(int error) {
  return SECCOMP_RET_ERRNO | static_cast<uint32_t>(error);
}

constexpr int no_seccomp = 77;

// Makes getrandom behave as row says for the rest of this process.
bool install_kernel(const kernel_row& row) {
  const sock_filter body[] = {
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The flags: the low half of the third argument on this byte order.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, GRND_INSECURE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, row.insecure),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, GRND_NONBLOCK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, row.nonblock),
      BPF_STMT(BPF_RET | BPF_K, row.blocking),
  };
  return harness::install_syscall_filter(body);
}

// At boot the pool may not be ready, and a call that waits for it stalls the
// boot script; names must still come at once and differ.
TEST(ListingFifo, NeverWaitsForTheRandomPool) {
  const kernel_row rows[] = {
      {"with GRND_INSECURE", allowed, killed, killed},
      {"before GRND_INSECURE, pool ready", fails_with(EINVAL), allowed, killed},
      {"before GRND_INSECURE, pool not ready", fails_with(EINVAL),
       fails_with(EAGAIN), killed},
      {"pool not ready, flag unknown", fails_with(EAGAIN), fails_with(EAGAIN),
       killed},
      {"without getrandom", fails_with(ENOSYS), fails_with(ENOSYS),
       fails_with(ENOSYS)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    harness::run_result result = harness::run_in_child([&row] {
      if (!install_kernel(row)) return no_seccomp;
      const std::string problem = problem_with_names(200);
      fputs(problem.c_str(), stderr);
      return problem.empty() ? 0 : 1;
    });
    if (result.exited && result.status == no_seccomp)
      GTEST_SKIP() << "needs seccomp filters";
    EXPECT_TRUE(result.exited && result.status == 0)
        << harness::describe(result) << ": " << result.err;
  }
}

}  // namespace
