// SPDX-License-Identifier: MIT
#include "trees.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// Every kind of entry comes back as it was written, made for the caller
// or, by root, for another owner; the times on request.
TEST(Trees, ReadBackAsWritten) {
  const std::string long_name(120, 'n');
  std::vector<std::string> tree = {
      "a = text with blanks\\nand a second line",
      "b = ''",
      "c = x mode 0600 mtime 1000",
      "d/ mode 0750",
      "d/e = y",
      "d/f => d/e",
      "d/l -> ../a and more",
      "p | mode 0640",
      "s socket",
      long_name + "/",
      long_name + "/s socket",
      "x/ mode 0500",
      "x/y = hidden mode 0000",
  };
  if (harness::is_root()) {
    tree.push_back("n char 1,3 mode 0600");
    tree.push_back("o = theirs owner 65534:65534");
  }
  std::vector<std::string> listed = tree;
  listed[2] = "c = x mode 0600";
  listed[4] = "d/e = y links#1";
  listed[5] = "d/f = y links#1";
  harness::temp_dir dir;
  ASSERT_EQ(harness::make_tree(dir.path(), tree, geteuid(), getegid()), "");
  EXPECT_EQ(harness::list_tree(dir.path(), geteuid(), getegid()),
            harness::listing_of(listed));
  const std::string with_times =
      harness::list_tree(dir.path(), geteuid(), getegid(), {.times = true});
  EXPECT_NE(with_times.find("\nc = x mode 0600 mtime 1000\n"),
            std::string::npos)
      << with_times;
}

// With identities, each entry's inode and link count, a file's time to the
// nanosecond, and of a long content a digest (the same on every
// architecture) that tells it from another of its size; and the listing
// leaves the access times as they were.
TEST(Trees, IdentitiesTellEntriesMadeAgainAlike) {
  harness::temp_dir dir;
  ASSERT_EQ(harness::make_tree(dir.path(),
                               {"a = x", "b => a", "d/", "l -> a", "p |",
                                "long = " + std::string(65, 'y') + " mtime 7",
                                "other = " + std::string(64, 'y') + "z mtime 7"},
                               geteuid(), getegid()),
            "");
  // An access time before the modification time, which any read but the
  // listing's would move.
  const struct timespec times[2] = {{500, 0}, {1000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
  auto id = [&](const std::string& name) {
    const struct stat st = harness::status_of(dir / name);
    return " inode " + std::to_string(st.st_ino) + " links " +
           std::to_string(st.st_nlink);
  };
  EXPECT_EQ(
      harness::list_tree(dir.path(), geteuid(), getegid(), {.identities = true}),
      "a = x links#1" + id("a") + " mtime 1000.123456789\n" +
          "b = x links#1" + id("b") + " mtime 1000.123456789\n" +
          "d/" + id("d") + "\n" +
          "l -> a" + id("l") + "\n" +
          "long = [65 bytes aa7bcfbcc9872914]" + id("long") +
          " mtime 7.000000000\n" +
          "other = [65 bytes aa7bd2bcc9872e2d]" + id("other") +
          " mtime 7.000000000\n" +
          "p |" + id("p") + "\n");
  EXPECT_EQ(harness::status_of(dir / "a").st_atim.tv_sec, 500);
}

// What a line cannot carry as it is: a long text as its size, bytes that
// do not print, an owner other than the one the listing is for.
TEST(Trees, ListingShowsWhatTheLinesCannotHold) {
  harness::temp_dir dir;
  ASSERT_TRUE(harness::write_file(dir / "long", std::string(65, 'x')));
  ASSERT_TRUE(harness::write_file(dir / "odd", "\x01\x7f\xff"));
  ASSERT_TRUE(harness::write_file(dir / "short", std::string(64, 'x')));
  EXPECT_EQ(harness::list_tree(dir.path(), geteuid(), getegid()),
            "long = [65 bytes]\n"
            "odd = \\x01\\x7f\\xff\n"
            "short = " +
                std::string(64, 'x') + "\n");
  const uid_t other = geteuid() + 1;
  EXPECT_EQ(harness::list_tree(dir.path(), other, getegid()),
            "long = [65 bytes] owner " + std::to_string(geteuid()) + ":" +
                std::to_string(getegid()) +
                "\n"
                "odd = \\x01\\x7f\\xff owner " +
                std::to_string(geteuid()) + ":" + std::to_string(getegid()) +
                "\n"
                "short = " +
                std::string(64, 'x') + " owner " + std::to_string(geteuid()) +
                ":" + std::to_string(getegid()) + "\n");
}

// A line written in any order of its attributes, or with the defaults
// spelled out, stands for the entry as the listing shows it; attributes
// are only read from the end of the line.
TEST(Trees, EntryLinesInTheirListedForm) {
  const struct {
    std::string line, listed, path;
  } rows[] = {
      {"a = x mode 0644", "a = x", "a"},
      {"a = x mtime 5 owner 1:2 mode 0600", "a = x mode 0600 owner 1:2 mtime 5",
       "a"},
      {"d/ mode 0755", "d/", "d"},
      {"d/ owner 0:0 mode 0700", "d/ mode 0700 owner 0:0", "d"},
      {"s = run mode fast mode 0700", "s = run mode fast mode 0700", "s"},
      {"t = a\\nb", "t = a\\nb", "t"},
      {"u = " + std::string(70, 'u'), "u = [70 bytes]", "u"},
      {"l -> target mode 0777", "l -> target", "l"},
      {"p | mode 0644", "p |", "p"},
      {"e = ''", "e = ''", "e"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(harness::listed_entry(row.line), row.listed) << row.line;
    EXPECT_EQ(harness::entry_path(row.line), row.path) << row.line;
  }
}

}  // namespace
