// SPDX-License-Identifier: MIT
#include "trees.h"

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
      harness::list_tree(dir.path(), geteuid(), getegid(), true);
  EXPECT_NE(with_times.find("\nc = x mode 0600 mtime 1000\n"),
            std::string::npos)
      << with_times;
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
