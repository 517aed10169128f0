#include "support/standard_streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

TEST(CloseStandardStreamsDeathTest, WriteErrorCarriesTheSystemText) {
  EXPECT_EXIT(as_program("/dev/full", [] { printf("lost"); }),
              ExitedWithCode(1),
              "^prog: write error: No space left on device\n$");
  EXPECT_EXIT(as_program(nullptr, [] { printf("lost"); }), ExitedWithCode(1),
              "^prog: write error: Bad file descriptor\n$");
}

TEST(CloseStandardStreamsDeathTest, FailureStatusIsTheProgramsOwn) {
  EXPECT_EXIT(as_program("/dev/full",
                         [] {
                           exit_failure_status = 2;
                           printf("lost");
                         }),
              ExitedWithCode(2), "^prog: write error");
}

TEST(CloseStandardStreamsDeathTest, ClosedButUnusedOutputIsFine) {
  EXPECT_EXIT(as_program(nullptr, [] { exit(1); }), ExitedWithCode(1), "^$");
}

TEST(CloseStandardStreamsDeathTest, EarlierWriteErrorHasNoSystemText) {
  EXPECT_EXIT(as_program("/dev/full",
                         [] {
                           setvbuf(stdout, nullptr, _IONBF, 0);
                           printf("lost");
                         }),
              ExitedWithCode(1), "^prog: write error\n$");
}

TEST(EmitDiagnosticDeathTest, FormatStatusAndOrder) {
  EXPECT_EXIT(
      {
        program_name = "install";
        emit_diagnostic(0, ENOENT, "cannot stat %s", "`foo'");
        emit_diagnostic(3, 0, "%s", "last");
      },
      ExitedWithCode(3),
      "^install: cannot stat `foo': No such file or directory\n"
      "install: last\n$");
}

}  // namespace
