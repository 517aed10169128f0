// SPDX-License-Identifier: MIT
#include "support/standard_streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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
    // A null device still needs a valid descriptor for fdopen; it is closed behind the stream's
    // back further down.
    int fd = open(c.device ? c.device : "/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    FILE* stream = fdopen(fd, "w");
    ASSERT_NE(stream, nullptr);
    if (c.unbuffered) setvbuf(stream, nullptr, _IONBF, 0);
    if (!c.device) close(fd);
    fputs(c.output, stream);
    // No row expects this value, so a right errno must come from finish_stream itself, even the 0
    // of the unbuffered row, whose close succeeds.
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
  // All of this runs in the death test's child, so the changed descriptor 1 and the exit handler
  // do not touch the test process.
  program_name = "prog";
  int fd = redirect_to ? open(redirect_to, O_WRONLY) : -1;
  if (fd >= 0) {
    dup2(fd, 1);
  } else {
    close(1);
  }
  // exit runs this handler before the C library flushes its streams, so unwritten text is still
  // pending when finish_stream looks.
  atexit(close_standard_streams);
  body();
  exit(0);
}

TEST(CloseStreamsDeathTest, WriteErrorGivesSystemText) {
  // The text stays in the buffer, so the write first fails inside fclose, whose errno supplies the
  // system text.
  EXPECT_EXIT(as_program("/dev/full", [] { printf("lost"); }),
              ExitedWithCode(1),
              std::string("^prog: write error: ") + strerror(ENOSPC) + "\n$");
  EXPECT_EXIT(as_program(nullptr, [] { printf("lost"); }), ExitedWithCode(1),
              std::string("^prog: write error: ") + strerror(EBADF) + "\n$");
}

TEST(CloseStreamsDeathTest, StatusIsTheProgramsOwn) {
  EXPECT_EXIT(as_program("/dev/full",
                         [] {
                           // Set after the handler was registered, yet honoured, because the
                           // handler reads it only when it runs.
                           exit_failure_status = 2;
                           printf("lost");
                         }),
              ExitedWithCode(2), "^prog: write error");
}

TEST(CloseStreamsDeathTest, UnusedClosedOutputIsFine) {
  // A write error would also give status 1; the empty standard error shows that the status is the
  // body's own.
  EXPECT_EXIT(as_program(nullptr, [] { exit(1); }), ExitedWithCode(1), "^$");
}

TEST(CloseStreamsDeathTest, PastErrorHasNoSystemText) {
  EXPECT_EXIT(as_program("/dev/full",
                         [] {
                           // Without a buffer printf itself fails; the close then succeeds,
                           // finish_stream sets errno to 0 and the message ends after "write
                           // error".
                           setvbuf(stdout, nullptr, _IONBF, 0);
                           printf("lost");
                         }),
              ExitedWithCode(1), "^prog: write error\n$");
}

// Lines of up to 1024 bytes, and longer ones, come out whole.
TEST(EmitDiagnosticDeathTest, FormatStatusAndOrder) {
  // "install: " takes 9 bytes and the newline 1, so 1014 more make a line of exactly 1024; the
  // added x makes it 1025.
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


}  // namespace
