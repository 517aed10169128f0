// SPDX-License-Identifier: MIT
#include "copy/link_target.h"

#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness.h"

namespace {

TEST(ReadLinkTarget, ReadsTargetsWhateverTheHint) {
  harness::temp_dir dir;
  const std::string link = dir / "l";
  // Around the first buffer's limit, and hints that are too small (the link
  // changed since it was examined), exact, and too large.
  for (size_t length : {size_t{1}, size_t{1024}, size_t{1025}, size_t{4000}}) {
    const std::string target(length, 't');
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (off_t hint : {off_t{0}, static_cast<off_t>(length),
                       static_cast<off_t>(length + 7)}) {
      SCOPED_TRACE("length " + std::to_string(length) + ", hint " +
                   std::to_string(hint));
      char* read = read_link_target(link.c_str(), hint);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(std::string(read), target);
      free(read);
    }
  }
}

TEST(ReadLinkTarget, KeepsTheError) {
  harness::temp_dir dir;
  ASSERT_TRUE(harness::write_file(dir / "f", "x"));
  errno = 0;
  EXPECT_EQ(read_link_target((dir / "missing").c_str(), 10), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_link_target((dir / "f").c_str(), 10), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
