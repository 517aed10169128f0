// SPDX-License-Identifier: MIT
#include "support/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "harness.h"

namespace {

int open_null() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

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
  errno = 0;
  EXPECT_EQ(owner.close_now(), -1);  // nothing left to close
  EXPECT_EQ(errno, EBADF);
}

TEST(UniqueFd, MoveHandsTheDescriptorOver) {
  const int first = open_null(), second = open_null();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    unique_fd from(first);
    unique_fd to(std::move(from));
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


struct above_case {
  const char* what;
  int closed;  // how many of the standard descriptors, from 0 up, are closed
  const char* name;
  int flags;
  mode_t mode;
  bool fd_limit_3;  // no descriptor from 3 up may be had
  int errnum;       // 0: the open succeeds
};

// In a directory holding the file "old"; the file-creation mask is 0.
const above_case above_cases[] = {
    {"standard input closed", 1, "old", O_RDONLY, 0, false, 0},
    {"input and output closed, creating", 2, "new",
     O_WRONLY | O_CREAT | O_APPEND | O_EXCL, 0640, false, 0},
    {"close-on-exec asked for", 1, "old", O_RDONLY | O_CLOEXEC, 0, false, 0},
    {"nothing closed", 0, "old", O_RDWR, 0, false, 0},
    {"open fails", 1, "missing", O_RDONLY, 0, false, ENOENT},
    {"moving fails", 1, "old", O_RDONLY, 0, true, EINVAL},
};

// The lowest descriptor from 3 up that is free.
int lowest_free_above_std() {
  int fd = 3;
  while (fcntl(fd, F_GETFD) != -1) ++fd;
  return fd;
}

TEST(OpenAboveStdFds, NeverReturnsAStandardDescriptor) {
  harness::temp_dir dir;
  ASSERT_TRUE(harness::write_file(dir / "old", "x"));
  for (const above_case& c : above_cases) {
    SCOPED_TRACE(c.what);
    unlink((dir / "new").c_str());
    const harness::run_result outcome = harness::run_in_child([&] {
      umask(0);
      for (int fd = 0; fd < c.closed; ++fd) close(fd);
      const int expected_fd = lowest_free_above_std();
      const rlimit three = {3, 3};
      if (c.fd_limit_3 && setrlimit(RLIMIT_NOFILE, &three) != 0) return 10;
      const std::string name = dir / c.name;
      const int fd = open_above_std_fds(name.c_str(), c.flags, c.mode);
      const int errnum = errno;
      // Whatever happened, the closed standard descriptors stay free.
      for (int closed = 0; closed < c.closed; ++closed)
        if (fcntl(closed, F_GETFD) != -1) return 11;
      if (c.errnum != 0) return fd == -1 && errnum == c.errnum ? 0 : 12;
      if (fd != expected_fd) return 13;
      const int status_flags = fcntl(fd, F_GETFL);
      const int wanted = c.flags & (O_ACCMODE | O_APPEND);
      if ((status_flags & (O_ACCMODE | O_APPEND)) != wanted) return 14;
      const bool cloexec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
      if (cloexec != ((c.flags & O_CLOEXEC) != 0)) return 15;
      struct stat st;
      if (fstat(fd, &st) != 0) return 16;
      if ((c.flags & O_CREAT) && (st.st_mode & 07777) != c.mode) return 17;
      return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0)
        << harness::describe(outcome);
  }
}

}  // namespace
