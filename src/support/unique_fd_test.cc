// SPDX-License-Identifier: MIT
#include "support/unique_fd.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace {

int open_null() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// F_GETFD changes nothing and fails on a closed number. The answer holds only until another open
// reuses that number.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsWhenItGoes) {
  const int fd = open_null();
  ASSERT_GE(fd, 0);
  {
    unique_fd owner(fd);
    EXPECT_EQ(owner.get(), fd);
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));
  unique_fd nothing(-1);  // owning nothing closes nothing
  EXPECT_EQ(nothing.get(), -1);
}

TEST(UniqueFd, CloseNowReportsAndOwnsNothing) {
  const int fd = open_null();
  ASSERT_GE(fd, 0);
  unique_fd owner(fd);
  EXPECT_EQ(owner.close_now(), 0);
  EXPECT_EQ(owner.get(), -1);
  EXPECT_FALSE(is_open(fd));
  // Cleared so that EBADF can only come from the second close_now.
  errno = 0;
  EXPECT_EQ(owner.close_now(), -1);  // nothing left to close
  EXPECT_EQ(errno, EBADF);
}

TEST(UniqueFd, MoveHandsTheDescriptorOver) {
  // Both are opened up front, so the two numbers differ and no later open can reuse one that the
  // moves close.
  const int first = open_null(), second = open_null();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    unique_fd from(first);
    unique_fd to(std::move(from));
    // Left with -1, from closes nothing when the scope ends, and first is closed once, by other.
    EXPECT_EQ(from.get(), -1);
    EXPECT_EQ(to.get(), first);
    unique_fd other(second);
    other = std::move(to);  // closes what other held
    EXPECT_FALSE(is_open(second));
    EXPECT_EQ(other.get(), first);
    EXPECT_TRUE(is_open(first));
  }
  EXPECT_FALSE(is_open(first));
}

}  // namespace
