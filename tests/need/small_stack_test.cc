// SPDX-License-Identifier: MIT
// The client under a stack limit of a few pages: its messages still come
// out and answers still arrive. The kernel
// starts the stack up to 8 KiB further down in some runs than in others,
// so each case runs often.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client_test.h"
#include "harness.h"

namespace {

using namespace need_test;

constexpr int runs_per_case = 20;
constexpr rlim_t small_stack = 16 << 10;

// SPEC with its soft stack limit at small_stack once it is in its world.
harness::run_spec with_small_stack(harness::run_spec spec) {
  spec.setup = [inner = spec.setup] {
    if (inner && !inner()) return false;
    rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
    limit.rlim_cur = small_stack;
    return setrlimit(RLIMIT_STACK, &limit) == 0;
  };
  return spec;
}

class SmallStack : public client_test {};

TEST_F(SmallStack, RefusalsAreReported) {
  ASSERT_TRUE(daemon.listen());
  struct refusal {
    std::vector<std::string> argv;
    std::string err;
  };
  const refusal refusals[] = {
      {{"need", "-x", "foo"}, "Illegal switch: \"-x\"\n"},
      {{"need"}, "Usage:\tneed|provide programme\n"},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.err);
    const harness::run_spec spec =
        with_small_stack(client_spec(world, "need", r.argv));
    for (int run = 0; run < runs_per_case && !HasFailure(); ++run)
      EXPECT_RUN(harness::run(spec), 1, "", r.err);
  }
  EXPECT_TRUE(daemon.idle()) << "a request was sent";
}

// The system's error text comes from the C library's message catalogue.
TEST_F(SmallStack, MissingControlFifoIsReported) {
  ASSERT_EQ(unlink(world.initctl().c_str()), 0);
  const harness::run_spec spec =
      with_small_stack(client_spec(world, "need", {"need", "foo"}));
  for (int run = 0; run < runs_per_case && !HasFailure(); ++run)
    EXPECT_RUN(harness::run(spec), 1, "",
               "Error opening\tNo such file or directory\n");
}

// The answer is a signal, whose handler runs on the small stack too.
TEST_F(SmallStack, AnswersArrive) {
  ASSERT_TRUE(daemon.listen());
  for (const std::string name : {"need", "provide"}) {
    const bool provide = name == "provide";
    for (const auto& meaning : reply_meanings) {
      SCOPED_TRACE(name + ", signal " + std::to_string(meaning.signal_number));
      const harness::run_spec spec =
          with_small_stack(client_spec(world, "need", {name, "a"}));
      for (int run = 0; run < runs_per_case && !HasFailure(); ++run) {
        harness::running client = harness::spawn(spec);
        request_record record;
        if (!daemon.receive(record) || record.pid != client.pid) {
          ADD_FAILURE() << "no request from the client";
          end_client(client);
          break;
        }
        kill(client.pid, meaning.signal_number);
        EXPECT_RUN(harness::wait(client), meaning.status(provide), "",
                   meaning.err(provide));
      }
    }
  }
}

}  // namespace
