/*
 * Feeds read_first_line real descriptors (files, a directory, a socket) and checks where the line
 * ends and that nothing from an earlier call survives in the shared buffer.
 */
#include "pidwalk/read_first_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace {

// The buffer after reading a file holding BYTES.
std::string first_line_of(const std::string& bytes) {
  harness::temp_dir dir;
  std::string path = dir / "file";
  EXPECT_TRUE(harness::write_file(path, bytes));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  // Copies the text out of the shared buffer, up to its first zero byte, before another call can
  // overwrite it.
  std::string line = read_first_line(fd);
  close(fd);
  return line;
}

TEST(ReadFirstLine, KeepsTheLineFeedAndStopsThere) {
  EXPECT_EQ(first_line_of("one\ntwo\n"), "one\n");
}

TEST(ReadFirstLine, TextEndsAtFirstZeroByte) {
  EXPECT_EQ(first_line_of(std::string("prog\0-x\0", 8)), "prog");
}

TEST(ReadFirstLine, LastLineWithoutLineFeed) {
  EXPECT_EQ(first_line_of("last"), "last");
}

TEST(ReadFirstLine, AtMost1023Bytes) {
  EXPECT_EQ(first_line_of(std::string(3000, 'x')), std::string(1023, 'x'));
  // With 1022 letters the line feed is byte 1023 and still fits; with 1023 letters it is left
  // behind.
  EXPECT_EQ(first_line_of(std::string(1022, 'y') + "\nz"),
            std::string(1022, 'y') + "\n");
  EXPECT_EQ(first_line_of(std::string(1023, 'y') + "\n"),
            std::string(1023, 'y'));
}

TEST(ReadFirstLine, EmptyFileNoFileAndFailedReadLeaveItEmpty) {
  // Called only to fill the buffer, so that a call which failed to empty it would show.
  first_line_of("leftover");
  EXPECT_EQ(first_line_of(""), "");
  first_line_of("leftover");
  EXPECT_STREQ(read_first_line(-1), "");
  first_line_of("leftover");
  harness::temp_dir dir;
  // A directory can be opened for reading, but read then fails on it, which gives a valid
  // descriptor with a failing read.
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(read_first_line(fd), "");  // EISDIR
  close(fd);
}

// Each read of a packet socket returns one packet, as a /proc file may
// hand out its text in pieces.
TEST(ReadFirstLine, GoesOnReadingUntilTheLineFeed) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(write(pair[1], "ab", 2), 2);
  ASSERT_EQ(write(pair[1], "cd\nef", 5), 5);
  // With the writer closed, a read past the queued packets would report the end instead of
  // blocking the test.
  close(pair[1]);
  EXPECT_STREQ(read_first_line(pair[0]), "abcd\n");
  close(pair[0]);
}

}  // namespace
