// SPDX-License-Identifier: MIT
#include "copy/same_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "copy/copy_options.h"
#include "copy/engine_test_options.h"
#include "harness.h"
#include "trees.h"
#include "support/diagnostics.h"

namespace {

// Every test runs inside a fresh directory holding:
//   f          a file with one link
//   a, b       two links of one file, with a third, sub/a
//   g          another file
//   to_f, to_f2  symbolic links to f
//   sub/up     a symbolic link to ../to_f, abs one to to_f's absolute name
//   dangling   a symbolic link to nothing
class SameFile : public testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(saved_cwd_, 0);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(harness::make_tree(dir_.path(),
                                 {"f = f", "a = a", "g = g", "sub/", "b => a",
                                  "sub/a => a", "to_f -> f", "to_f2 -> f",
                                  "sub/up -> ../to_f",
                                  "abs -> " + dir_.path() + "/to_f",
                                  "dangling -> missing"},
                                 geteuid(), getegid()),
              "");
  }
  void TearDown() override {
    EXPECT_EQ(fchdir(saved_cwd_), 0);
    close(saved_cwd_);
  }

 private:
  harness::temp_dir dir_;
  int saved_cwd_ = -1;
};

struct option_set {
  const char* name;
  copy_options options;
};

copy_options make_options(link_following follow, bool remove_dest_first,
                          backup_type backup = disabled_backups,
                          bool move_mode = false, bool hard_link = false) {
  copy_options o = test_options();
  o.backup_type = backup;
  o.follow_links = follow;
  o.remove_dest_first = remove_dest_first;
  o.move_mode = move_mode;
  o.hard_link = hard_link;
  return o;
}

// Columns of the table below, in this order.
const option_set option_sets[] = {
    {"install", make_options(FOLLOW_ALWAYS, true)},
    {"install with backups",
     make_options(FOLLOW_ALWAYS, true, numbered_backups)},
    {"top-level links followed", make_options(FOLLOW_ARGUMENTS, true)},
    {"links followed, destination kept", make_options(FOLLOW_ALWAYS, false)},
    {"links not followed", make_options(FOLLOW_NEVER, false)},
    {"links not followed, backups",
     make_options(FOLLOW_NEVER, false, suffixed_backups)},
    {"links not followed, destination removed",
     make_options(FOLLOW_NEVER, true)},
    {"move", make_options(FOLLOW_NEVER, false, disabled_backups, true)},
    {"hard links",
     make_options(FOLLOW_NEVER, false, disabled_backups, false, true)},
};
constexpr size_t option_set_count = sizeof option_sets / sizeof option_sets[0];

// One answer per option set: "no" refuses the copy, "yes" lets it go on,
// "done" also leaves nothing to do, "drop" (move mode) also removes the
// source; "-" where the caller could not have examined the source.
struct same_file_case {
  const char* source;
  const char* dest;
  const char* answers[option_set_count];
};

const same_file_case same_file_cases[] = {
    // clang-format off
    //                   install  +backup ARGS  keep   never  never+b never+rm move   hard
    {"f",     "f",      {"no",   "no",   "no",  "no",  "no",  "no",   "no",    "no",  "done"}},
    {"f",     "./f",    {"no",   "no",   "no",  "no",  "no",  "no",   "no",    "no",  "done"}},
    {"a",     "b",      {"yes",  "yes",  "yes", "no",  "no",  "yes",  "yes",   "drop", "done"}},
    {"a",     "./a",    {"no",   "no",   "no",  "no",  "no",  "no",   "no",    "no",  "done"}},
    {"a",     "sub/a",  {"yes",  "yes",  "yes", "no",  "no",  "yes",  "yes",   "drop", "done"}},
    {"to_f",  "f",      {"no",   "no",   "no",  "no",  "no",  "yes",  "no",    "no",  "done"}},
    {"f",     "to_f",   {"yes",  "yes",  "yes", "no",  "no",  "yes",  "yes",   "yes", "done"}},
    {"f",     "g",      {"yes",  "yes",  "yes", "yes", "yes", "yes",  "yes",   "yes", "yes"}},
    {"to_f",  "to_f",   {"no",   "no",   "no",  "no",  "no",  "no",   "no",    "no",  "done"}},
    {"to_f",  "to_f2",  {"yes",  "yes",  "yes", "no",  "yes", "yes",  "yes",   "yes", "yes"}},
    // A source whose chain of links passes through the destination link.
    {"sub/up", "to_f",  {"no",   "no",   "no",  "no",  "yes", "yes",  "yes",   "yes", "yes"}},
    {"abs",   "to_f",   {"no",   "no",   "no",  "no",  "yes", "yes",  "yes",   "yes", "yes"}},
    {"to_f",  "sub/up", {"yes",  "yes",  "yes", "no",  "yes", "yes",  "yes",   "yes", "yes"}},
    {"dangling", "f",   {"-",    "-",    "-",   "-",   "yes", "yes",  "yes",   "yes", "yes"}},
    {"f", "dangling",   {"-",    "-",    "-",   "-",   "yes", "yes",  "yes",   "yes", "yes"}},
    // clang-format on
};

struct stat examined(const char* name, link_following follow) {
  struct stat status {};
  const int rc = follow == FOLLOW_NEVER ? lstat(name, &status)
                                        : stat(name, &status);
  EXPECT_EQ(rc, 0) << name;
  return status;
}

std::string answer_of(bool result, bool done_already, bool remove_source) {
  if (!result) return done_already || remove_source ? "no+flags" : "no";
  if (remove_source) return done_already ? "drop" : "remove only";
  return done_already ? "done" : "yes";
}

TEST_F(SameFile, AnswersByNamesAndOptions) {
  for (const same_file_case& c : same_file_cases) {
    for (size_t i = 0; i < option_set_count; ++i) {
      const std::string expected = c.answers[i];
      if (expected == "-") continue;
      const copy_options& options = option_sets[i].options;
      SCOPED_TRACE(std::string(c.source) + " onto " + c.dest + " (" +
                   option_sets[i].name + ")");
      const struct stat src = examined(c.source, options.follow_links);
      const struct stat dst = examined(c.dest, options.follow_links);
      // Garbage in, so that a flag left unwritten shows.
      bool done_already = true, remove_source = true;
      const bool result = may_copy_onto(c.source, src, c.dest, dst, &options,
                                        &done_already, &remove_source);
      EXPECT_EQ(answer_of(result, done_already, remove_source), expected);
    }
  }
}

TEST_F(SameFile, DifferentInodesDecidedByStatuses) {
  // Both names are one file; statuses that say otherwise must win, which
  // they can only if the names are never looked at again.
  const copy_options options = option_sets[0].options;
  struct stat src = examined("f", FOLLOW_ALWAYS);
  struct stat dst = src;
  dst.st_ino += 1;
  bool done_already, remove_source;
  EXPECT_TRUE(may_copy_onto("f", src, "f", dst, &options, &done_already,
                            &remove_source));
  EXPECT_FALSE(done_already);
  EXPECT_FALSE(remove_source);
}

TEST_F(SameFile, UnexaminableNamesCountAsDifferent) {
  // With links followed the names are examined again; when that fails the
  // copy goes on and the next system call reports the trouble.
  const struct stat status = examined("f", FOLLOW_ALWAYS);
  const copy_options options = option_sets[0].options;
  const char* const pairs[][2] = {{"missing", "f"}, {"f", "missing"}};
  for (const auto& pair : pairs) {
    bool done_already, remove_source;
    EXPECT_TRUE(may_copy_onto(pair[0], status, pair[1], status, &options,
                              &done_already, &remove_source));
  }
}

TEST_F(SameFile, SameEntryComparesLastComponentAndDir) {
  ASSERT_EQ(symlink(".", "here"), 0);
  struct entry_case {
    const char* a;
    const char* b;
    bool same;
  };
  const entry_case cases[] = {
      {"f", "f", true},          {"f", "./f", true},
      {"f/", "f", true},         {"sub//a", "sub/a", true},
      {"here/f", "f", true},     {"sub/../f", "f", true},
      {"f", "g", false},         {"sub/a", "a", false},
      {"f", "ff", false},        {"missing/f", "missing/ff", false},
  };
  for (const entry_case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(same_directory_entry(c.a, c.b), c.same);
  }
}

TEST_F(SameFile, UnexaminableDirectoryEndsTheProcess) {
  struct fatal_case {
    const char* a;
    const char* b;
    const char* reported;
  };
  const fatal_case cases[] = {
      {"missing/f", "missing/f", "missing"},
      {"f", "gone/f", "gone"},
      {"first/f", "second/f", "first"},
  };
  for (const fatal_case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const harness::run_result outcome = harness::run_in_child([&] {
      program_name = "install";
      same_directory_entry(c.a, c.b);
      return 0;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string("install: ") + c.reported + ": " +
                               strerror(ENOENT) + "\n");
  }
}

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
