// SPDX-License-Identifier: MIT
#include "copy/file_set.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "copy/copy_options.h"
#include "copy/engine_test_options.h"
#include "copy/file_record.h"
#include "harness.h"
#include "support/diagnostics.h"

namespace {

TEST(FileSet, NameHash) {
  const struct {
    const char* text;
    size_t n;
    size_t hash;
  } cases[] = {
      {"abc", 1000, 243},
      {"abc", 4294967295u, 25478243},  // before the final reduction
      {"", 61, 0},
      {"\xff", 1000, 295},   // -1 sign-extended: 4294967295
      {"a\xe9", 1000, 641},  // 97 rotated by 9 is 49664, plus -23
      // The top bits of the 32-bit value come around to the bottom.
      {"abcdefghij", 4294967295u, 3547323134u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(name_hash(c.text, c.n), c.hash) << c.text;
}

// The inodes share bits with the name hash of "abc" (243 for 1000), so
// that only an OR gives these values: XOR, + or & give others.
TEST(FileSet, HashOrsTheInodeIntoTheNameHash) {
  char name[] = "abc";
  const struct {
    uint64_t inode;
    size_t n, hash;
  } cases[] = {
      {170, 1000, 251},                       // 243 | 170
      {(uint64_t{1} << 40) | 170, 1000, 27},  // all 64 bits of the inode
      {0, 1000, 243},
      {0x33, 61, 55},  // 7 | 0x33: the name hash is reduced first
  };
  for (const auto& c : cases) {
    const file_record entry = {c.inode, 7, name};
    EXPECT_EQ(file_set_hash(&entry, c.n), c.hash) << c.inode << " " << c.n;
  }
}

struct set_kind {
  const char* label;
  void (*create)(copy_options*);
  hash_table* copy_options::*field;
};

const set_kind kinds[] = {
    {"CreatedFiles", create_created_files_set, &copy_options::created_files},
    {"SeenSources", create_seen_sources_set, &copy_options::seen_sources},
};

// A set of either kind over a directory d holding f and its hard link g.
struct FileSets : testing::TestWithParam<set_kind> {
  harness::temp_dir dir;
  copy_options options = test_options();
  hash_table* set = nullptr;
  std::string f = dir / "d/f", g = dir / "d/g";
  struct stat f_status {};

  void SetUp() override {
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_TRUE(harness::write_file(f, "data"));
    ASSERT_EQ(link(f.c_str(), g.c_str()), 0);
    ASSERT_EQ(lstat(f.c_str(), &f_status), 0);
    GetParam().create(&options);
    set = options.*GetParam().field;
    ASSERT_NE(set, nullptr);
  }
  void TearDown() override {
    if (set) hash_table_destroy(set);
  }
};

TEST_P(FileSets, StartEmptyOfCandidate61) {
  hash_table* like =
      hash_table_create(61, nullptr, set->hasher, set->comparator, nullptr);
  EXPECT_EQ(set->bucket_count, like->bucket_count);
  hash_table_destroy(like);
  EXPECT_EQ(set->tuning, &default_hash_tuning);
  EXPECT_EQ(set->entry_count, 0u);
  hash_table* other = GetParam().field == &copy_options::created_files
                          ? options.seen_sources
                          : options.created_files;
  EXPECT_EQ(other, nullptr);
}

TEST_P(FileSets, NameWrittenAsBeforeIsFound) {
  set_add_file(set, f.c_str(), &f_status);
  EXPECT_TRUE(set_contains_file(set, f.c_str(), f_status));
  EXPECT_EQ(set->entry_count, 1u);
}

TEST_P(FileSets, NameExaminedWithoutStatus) {
  set_add_file(set, f.c_str(), nullptr);
  EXPECT_TRUE(set_contains_file(set, f.c_str(), f_status));
  set_add_file(set, (dir / "missing").c_str(), nullptr);
  EXPECT_EQ(set->entry_count, 1u);
}

TEST_P(FileSets, EqualEntryIsAddedOnce) {
  set_add_file(set, f.c_str(), &f_status);
  set_add_file(set, f.c_str(), nullptr);
  EXPECT_EQ(set->entry_count, 1u);
}

TEST_P(FileSets, OtherLinkIsADifferentFile) {
  set_add_file(set, f.c_str(), &f_status);
  struct stat g_status;
  ASSERT_EQ(lstat(g.c_str(), &g_status), 0);
  ASSERT_EQ(g_status.st_ino, f_status.st_ino);
  EXPECT_FALSE(set_contains_file(set, g.c_str(), g_status));
  set_add_file(set, g.c_str(), &g_status);
  EXPECT_EQ(set->entry_count, 2u);
  EXPECT_TRUE(set_contains_file(set, g.c_str(), g_status));
}

TEST_P(FileSets, GivenStatusDecidesTheKey) {
  // After a move by rename the entry carries the source's status.
  std::string moved = dir / "d/moved";
  set_add_file(set, moved.c_str(), &f_status);
  EXPECT_TRUE(set_contains_file(set, moved.c_str(), f_status));
  struct stat other = f_status;
  other.st_ino++;
  EXPECT_FALSE(set_contains_file(set, moved.c_str(), other));
  other = f_status;
  other.st_dev++;
  EXPECT_FALSE(set_contains_file(set, moved.c_str(), other));
}

// Makes dir the working directory while it lives.
class working_directory {
 public:
  explicit working_directory(const std::string& dir)
      : saved_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(saved_, 0);
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  ~working_directory() {
    EXPECT_EQ(fchdir(saved_), 0);
    close(saved_);
  }

 private:
  int saved_;
};

// Other spellings of the entry d/f are equal to it but found only in its
// bucket. The created-files set hashes the text, or-ed with the inode (the
// comments give the buckets of 79 for d/f and the spelling); the
// seen-sources set hashes the inode alone.
TEST_P(FileSets, SpellingHashedAlikeIsFound) {
  working_directory in(dir.path());
  const struct {
    uint64_t inode;
    const char* spelling;
    bool found_by_text;
  } cases[] = {
      {0, "d/f", true},
      {0, "d/./f", false},      // 59, 56
      {3, "d/./f", true},       // 59 | 3 = 56 | 3 = 59
      {0, "d//f", false},       // 59, 28
      {127, "d//f", true},      // 127 covers every bucket number: 48
      {64, "d/../d/f", false},  // 123 % 79 = 44, 70
  };
  for (const auto& c : cases) {
    struct stat status = f_status;
    status.st_ino = c.inode;
    set_add_file(set, "d/f", &status);
    const bool by_text = GetParam().field == &copy_options::created_files;
    EXPECT_EQ(set_contains_file(set, c.spelling, status),
              by_text ? c.found_by_text : true)
        << c.spelling << " with inode " << c.inode;
  }
}

std::string kind_label(const testing::TestParamInfo<set_kind>& kind) {
  return kind.param.label;
}

INSTANTIATE_TEST_SUITE_P(, FileSets, testing::ValuesIn(kinds), kind_label);

void* refuse(size_t, size_t) { return nullptr; }

// No memory for the table: the set is absent, and that switches its check
// off: it holds nothing and takes nothing.
TEST(FileSet, SetThatCannotBeMadeIsAbsent) {
  struct stat root;
  ASSERT_EQ(lstat("/", &root), 0);
  void* (*const allocate)(size_t, size_t) = hash_table_allocate;
  for (const set_kind& kind : kinds) {
    copy_options options = test_options();
    hash_table stale{};
    options.*kind.field = &stale;
    hash_table_allocate = refuse;
    kind.create(&options);
    hash_table_allocate = allocate;
    EXPECT_EQ(options.*kind.field, nullptr) << kind.label;
    set_add_file(options.*kind.field, "/", &root);
    set_add_file(options.*kind.field, "/", nullptr);
    EXPECT_FALSE(set_contains_file(options.*kind.field, "/", root));
  }
}

// Once the set exists, running out of memory ends the process.
TEST(FileSet, FailedAdditionIsExhaustedMemory) {
  const harness::run_result outcome = harness::run_in_child([] {
    program_name = "install";
    copy_options options = test_options();
    create_seen_sources_set(&options);
    struct stat status {};
    status.st_ino = 1;
    set_add_file(options.seen_sources, "a", &status);
    status.st_ino = 80;  // the same bucket of 79: a chain link is needed
    hash_table_allocate = refuse;
    set_add_file(options.seen_sources, "b", &status);
    return 0;
  });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "install: memory exhausted\n");
}

}  // namespace
