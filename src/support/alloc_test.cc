// SPDX-License-Identifier: MIT
#include "support/alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.h"

namespace {

// The sanitizer build's allocator may warn before answering; so the
// expected texts are anchored at their end only.
using testing::ExitedWithCode;

void die_as(const char* name, int status) {
  program_name = name;
  exit_failure_status = status;
}

// count * size wraps to 0 here, which an unchecked product would happily
// allocate: only the overflow test reports it.
constexpr size_t wrapping_count = SIZE_MAX / 16 + 1;

TEST(AllocDeathTest, OverflowingProductExhaustsMemory) {
  EXPECT_EXIT((die_as("prog", 1), alloc_array_or_die(wrapping_count, 16)),
              ExitedWithCode(1), "prog: memory exhausted\n$");
  EXPECT_EXIT((die_as("prog", 2),
               realloc_array_or_die(nullptr, wrapping_count, 16)),
              ExitedWithCode(2), "prog: memory exhausted\n$");
}

TEST(AllocDeathTest, RefusedRequestIsExhaustedMemory) {
  // The largest quotient passes the overflow test and goes to the
  // allocator, which cannot satisfy it.
  EXPECT_EXIT((die_as("/bin/x", 1), alloc_array_or_die(SIZE_MAX / 16, 16)),
              ExitedWithCode(1), "/bin/x: memory exhausted\n$");
  EXPECT_EXIT((die_as("x", 1), alloc_or_die(SIZE_MAX)), ExitedWithCode(1),
              "x: memory exhausted\n$");
  EXPECT_EXIT((die_as("x", 1), realloc_or_die(nullptr, SIZE_MAX)),
              ExitedWithCode(1), "x: memory exhausted\n$");
}

// Every allocation of the C++ library comes through this operator.
TEST(AllocDeathTest, OperatorNewEndsTheSameWay) {
  EXPECT_EXIT(
      {
        die_as("prog", 2);
        volatile size_t everything = SIZE_MAX;
        ::operator delete(::operator new(everything));
      },
      ExitedWithCode(2), "prog: memory exhausted\n$");
}

// The C library answers realloc to 0 bytes by freeing the block and giving
// back nothing; that answer is no exhaustion.
TEST(AllocDeathTest, NothingForZeroBytesIsNoFailure) {
  EXPECT_EXIT(
      {
        die_as("prog", 1);
        const bool nothing = realloc_or_die(alloc_or_die(8), 0) == nullptr &&
                             realloc_array_or_die(alloc_or_die(8), 0, 16) ==
                                 nullptr;
        free(alloc_or_die(0));  // a block or nothing: both are fine
        free(alloc_array_or_die(0, 8));
        exit(nothing ? 0 : 3);
      },
      ExitedWithCode(0), "");
}

TEST(Alloc, BlocksHoldWhatWasAsked) {
  // Every byte is written, so that a short block shows in the sanitizer
  // build.
  auto* p = static_cast<unsigned char*>(realloc_array_or_die(nullptr, 4, 8));
  memset(p, 0xa5, 32);
  p = static_cast<unsigned char*>(realloc_or_die(p, 64));
  EXPECT_EQ(p[31], 0xa5);  // kept across the resize
  memset(p, 0x5a, 64);
  free(p);
  auto* q = static_cast<unsigned char*>(alloc_array_or_die(3, 7));
  memset(q, 0, 21);
  free(q);

  const char bytes[] = {'a', 0, 'b'};
  void* copy = dup_bytes_or_die(bytes, sizeof bytes);
  EXPECT_EQ(memcmp(copy, bytes, sizeof bytes), 0);
  free(copy);
  free(dup_bytes_or_die(bytes, 0));

  char* s = dup_string_or_die("name");
  EXPECT_STREQ(s, "name");
  free(s);
  char* empty = dup_string_or_die("");
  EXPECT_STREQ(empty, "");
  free(empty);
}

}  // namespace
