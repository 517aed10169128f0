// SPDX-License-Identifier: MIT
#include "support/standard_streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "support/diagnostics.h"

namespace {

using testing::ExitedWithCode;

struct finish_case {
  const char* what;
  const char* device;  // opened for writing; null: a descriptor that is gone
  bool unbuffered;     // so a failed write sets the error indicator at once
  const char* output;
  int result, errnum;
};

// Each case opens a stream, writes, and finishes it.
const finish_case finish_cases[] = {
    {"nothing lost", "/dev/null", false, "text", 0, 0},
    {"pending output fails to flush", "/dev/full", false, "text", -1, ENOSPC},
    {"earlier write failed, close fine", "/dev/full", true, "text", -1, 0},
    {"closed descriptor, nothing written", nullptr, false, "", 0, 0},
    {"closed descriptor, output pending", nullptr, false, "text", -1, EBADF},
};

TEST(FinishStream, ReportsOnlyLostOutput) {
  for (const auto& c : finish_cases) {
    SCOPED_TRACE(c.what);
    int fd = open(c.device ? c.device : "/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    FILE* stream = fdopen(fd, "w");
    ASSERT_NE(stream, nullptr);
    if (c.unbuffered) setvbuf(stream, nullptr, _IONBF, 0);
    if (!c.device) close(fd);
    fputs(c.output, stream);
    errno = 12345;
    EXPECT_EQ(finish_stream(stream), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, c.errnum);
    }
  }
}

// Runs body in a child whose standard output is redirect_to (or closed),
// with close_standard_streams registered as a program would.
void as_program(const char* redirect_to, void (*body)()) {
  program_name = "prog";
  int fd = redirect_to ? open(redirect_to, O_WRONLY) : -1;
  if (fd >= 0) {
    dup2(fd, 1);
  } else {
    close(1);
  }
  atexit(close_standard_streams);
  body();
  exit(0);
}

TEST(CloseStreamsDeathTest, WriteErrorGivesSystemText) {
  EXPECT_EXIT(as_program("/dev/full", [] { printf("lost"); }),
              ExitedWithCode(1),
              std::string("^prog: write error: ") + strerror(ENOSPC) + "\n$");
  EXPECT_EXIT(as_program(nullptr, [] { printf("lost"); }), ExitedWithCode(1),
              std::string("^prog: write error: ") + strerror(EBADF) + "\n$");
}

TEST(CloseStreamsDeathTest, StatusIsTheProgramsOwn) {
  EXPECT_EXIT(as_program("/dev/full",
                         [] {
                           exit_failure_status = 2;
                           printf("lost");
                         }),
              ExitedWithCode(2), "^prog: write error");
}

TEST(CloseStreamsDeathTest, UnusedClosedOutputIsFine) {
  EXPECT_EXIT(as_program(nullptr, [] { exit(1); }), ExitedWithCode(1), "^$");
}

TEST(CloseStreamsDeathTest, PastErrorHasNoSystemText) {
  EXPECT_EXIT(as_program("/dev/full",
                         [] {
                           setvbuf(stdout, nullptr, _IONBF, 0);
                           printf("lost");
                         }),
              ExitedWithCode(1), "^prog: write error\n$");
}

// Lines of up to 1024 bytes, and longer ones, come out whole.
TEST(EmitDiagnosticDeathTest, FormatStatusAndOrder) {
  const std::string filling(1014, 'x'), longer(5000, 'y');
  EXPECT_EXIT(
      {
        program_name = "install";
        emit_diagnostic(0, ENOENT, "cannot stat %s", "`foo'");
        emit_diagnostic(0, 0, "%s", filling.c_str());
        emit_diagnostic(0, 0, "%sx", filling.c_str());
        emit_diagnostic(0, EACCES, "%s", longer.c_str());
        emit_diagnostic(3, 0, "%s", "last");
      },
      ExitedWithCode(3),
      std::string("^install: cannot stat `foo': ") + strerror(ENOENT) +
          "\ninstall: " + filling + "\ninstall: " + filling + "x\ninstall: " +
          longer + ": " + strerror(EACCES) + "\ninstall: last\n$");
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
