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

TEST(AllocDeathTest, OverflowingProductIsExhaustedMemory) {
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

TEST(Alloc, ZeroSizesAndCopies) {
  free(alloc_or_die(0));  // may be null; not a failure either way
  free(alloc_array_or_die(0, 8));
  void* p = realloc_array_or_die(nullptr, 4, 8);
  ASSERT_NE(p, nullptr);
  free(p);

  const char bytes[] = {'a', 0, 'b'};
  void* copy = dup_bytes_or_die(bytes, sizeof bytes);
  EXPECT_EQ(memcmp(copy, bytes, sizeof bytes), 0);
  free(copy);

  char* s = dup_string_or_die("name");
  EXPECT_STREQ(s, "name");
  free(s);
}

}  // namespace
