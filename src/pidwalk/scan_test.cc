// SPDX-License-Identifier: MIT
#include "pidwalk/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace {

TEST(ProcPath, DirectoryAndFile) {
  EXPECT_STREQ(proc_path(0), "/proc/0");
  EXPECT_STREQ(proc_path(4711, "stat"), "/proc/4711/stat");
}

TEST(ProcPath, LongestPathFitsWhole) {
  EXPECT_STREQ(proc_path(INT32_MAX, "cmdline"), "/proc/2147483647/cmdline");
}

TEST(ProcPath, ReusesOneBuffer) {
  const char* first = proc_path(1, "cmdline");
  EXPECT_EQ(proc_path(2), first);
  EXPECT_STREQ(first, "/proc/2");
}

// The text buffer as bytes, zero bytes included, up to and including the
// terminating zero that should follow length bytes of text.
std::string buffer_bytes(const char* buffer, size_t length) {
  return std::string(buffer, length + 1);
}

class ReadText : public testing::Test {
 protected:
  // Reads a file of bytes; a line is in the buffer before, so that a read
  // which does not empty it first shows.
  std::string read_file_of(const std::string& bytes, size_t expected_length) {
    leave_a_line_in_the_buffer();
    int fd = open_file_of(bytes);
    std::string line = buffer_bytes(read_text(fd), expected_length);
    close(fd);
    return line;
  }

  void leave_a_line_in_the_buffer() {
    int fd = open_file_of("leftover text\n");
    EXPECT_STREQ(read_text(fd), "leftover text\n");
    close(fd);
  }

  int open_file_of(const std::string& bytes) {
    std::string path = dir / "file";
    EXPECT_TRUE(harness::write_file(path, bytes));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }

  harness::temp_dir dir;
};

TEST_F(ReadText, AtMost1023BytesLineFeedsIncluded) {
  using namespace std::string_literals;
  struct file_case {
    std::string bytes, line;  // line: the text before the terminating zero
  };
  const file_case cases[] = {
      {"one\ntwo\n", "one\ntwo\n"},
      {"last", "last"},
      {"", ""},
      // What one read brings stays whole; the command text ends at the
      // first zero byte only when it is printed.
      {"prog\0-x\0"s, "prog\0-x\0"s},
      {"evil\na\0b\0"s, "evil\na\0b\0"s},
      {std::string(3000, 'x'), std::string(1023, 'x')},
      {"\n" + std::string(1100, 'y'), "\n" + std::string(1022, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("file of " + std::to_string(c.bytes.size()) + " bytes: \"" +
                 c.bytes.substr(0, 20) + "\"");
    EXPECT_EQ(read_file_of(c.bytes, c.line.size()), c.line + '\0');
  }
}

TEST_F(ReadText, NoDescriptorLeavesItEmpty) {
  leave_a_line_in_the_buffer();
  EXPECT_EQ(buffer_bytes(read_text(-1), 0), std::string(1, '\0'));
}

TEST_F(ReadText, FailedReadLeavesItEmpty) {
  leave_a_line_in_the_buffer();
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(buffer_bytes(read_text(fd), 0), std::string(1, '\0'));
  close(fd);  // the read failed with EISDIR
}

// Text already read does not count when a later read fails: a pipe that
// holds two bytes and whose writer stays, read without blocking.
TEST_F(ReadText, FailedLaterReadLeavesItEmpty) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(write(pipe_fds[1], "ab", 2), 2);
  leave_a_line_in_the_buffer();
  EXPECT_EQ(buffer_bytes(read_text(pipe_fds[0]), 0),
            std::string(1, '\0'));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Each read of a packet socket returns one packet, as a /proc file may
// hand out its text in pieces: read on past a line feed, and no further
// than the piece with the first zero byte.
TEST_F(ReadText, ReadsOnUntilAZeroByte) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(write(pair[1], "ab", 2), 2);
  ASSERT_EQ(write(pair[1], "c\nd", 3), 3);
  ASSERT_EQ(write(pair[1], "e\0f", 3), 3);
  ASSERT_EQ(write(pair[1], "never", 5), 5);
  close(pair[1]);
  EXPECT_EQ(buffer_bytes(read_text(pair[0]), 8),
            std::string("abc\nde\0f\0", 9));
  close(pair[0]);
}

TEST(SkipToChar, FirstOccurrenceOrTerminatingZero) {
  char text[] = "12 (a b) S";
  EXPECT_EQ(skip_to_char(text, ' '), text + 2);
  EXPECT_EQ(skip_to_char(text, 'S'), text + 9);
  EXPECT_EQ(skip_to_char(text, 'x'), text + sizeof text - 1);
  char empty[] = "";
  EXPECT_EQ(skip_to_char(empty, ' '), empty);
}

struct field_case {
  const char* label;  // the test's name
  const char* line;
  const char* name;
};

void PrintTo(const field_case& c, std::ostream* os) {
  for (const char* p = c.line; *p; ++p) *os << (*p == '\n' ? '|' : *p);
}

class StatNameField : public testing::TestWithParam<field_case> {};

TEST_P(StatNameField, CutAtABlank) {
  std::string line = GetParam().line;
  EXPECT_STREQ(stat_name_field(line.data()), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    /* no prefix */, StatNameField,
    testing::Values(field_case{"WholeName", "2 (kthreadd) S 0 0 0\n",
                               "(kthreadd)"},
                    field_case{"NameWithABlank", "7 (a b) S 1 7 7\n", "(a"},
                    field_case{"NameWithTwoBlanks", "7 (a  b) S\n", "(a"},
                    field_case{"LineFeedKept", "7 (x)\n", "(x)\n"},
                    field_case{"NothingAfterBlank", "7 ", ""},
                    field_case{"NoBlank", "no-blank-at-all\n", ""},
                    field_case{"Empty", "", ""}),
    [](const testing::TestParamInfo<field_case>& param) {
      return std::string(param.param.label);
    });

}  // namespace
