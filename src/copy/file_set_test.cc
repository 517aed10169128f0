#include "copy/file_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "copy/copy_options.h"
#include "harness.h"

namespace {

TEST(file_set, name_hash) {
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

TEST(file_set, file_set_hash_ors_the_inode_into_the_name_hash) {
  char name[] = "abc";
  const file_set_entry entry = {name, 4096, 7};
  EXPECT_EQ(file_set_hash(&entry, 1000), (243u | 4096u) % 1000);
  const file_set_entry high = {name, uint64_t{1} << 40, 7};
  EXPECT_EQ(file_set_hash(&high, 1000), ((uint64_t{1} << 40) | 243) % 1000);
}

struct set_kind {
  const char* label;
  void (*create)(copy_options*);
  hash_table* copy_options::*field;
};

const set_kind kinds[] = {
    {"created_files", create_created_files_set, &copy_options::created_files},
    {"seen_sources", create_seen_sources_set, &copy_options::seen_sources},
};

// A set of either kind over a directory d holding f and its hard link g.
struct file_sets : testing::TestWithParam<set_kind> {
  harness::temp_dir dir;
  copy_options options{};
  hash_table* set = nullptr;
  std::string f = dir / "d/f", g = dir / "d/g", dotted = dir / "d/./f";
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

TEST_P(file_sets, start_empty_with_the_candidate_size_61) {
  EXPECT_EQ(set->bucket_count, 79u);
  EXPECT_EQ(set->entry_count, 0u);
  hash_table* other = GetParam().field == &copy_options::created_files
                          ? options.seen_sources
                          : options.created_files;
  EXPECT_EQ(other, nullptr);
}

TEST_P(file_sets, a_name_written_as_before_is_found) {
  set_add_file(set, f.c_str(), &f_status);
  EXPECT_TRUE(set_contains_file(set, f.c_str(), f_status));
  EXPECT_EQ(set->entry_count, 1u);
}

TEST_P(file_sets, without_a_status_the_name_is_examined) {
  set_add_file(set, f.c_str(), nullptr);
  EXPECT_TRUE(set_contains_file(set, f.c_str(), f_status));
  set_add_file(set, (dir / "missing").c_str(), nullptr);
  EXPECT_EQ(set->entry_count, 1u);
}

TEST_P(file_sets, an_equal_entry_is_added_once) {
  set_add_file(set, f.c_str(), &f_status);
  set_add_file(set, f.c_str(), nullptr);
  EXPECT_EQ(set->entry_count, 1u);
}

TEST_P(file_sets, another_link_to_the_inode_is_a_different_file) {
  set_add_file(set, f.c_str(), &f_status);
  struct stat g_status;
  ASSERT_EQ(lstat(g.c_str(), &g_status), 0);
  ASSERT_EQ(g_status.st_ino, f_status.st_ino);
  EXPECT_FALSE(set_contains_file(set, g.c_str(), g_status));
  set_add_file(set, g.c_str(), &g_status);
  EXPECT_EQ(set->entry_count, 2u);
  EXPECT_TRUE(set_contains_file(set, g.c_str(), g_status));
}

TEST_P(file_sets, the_status_given_decides_the_key) {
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

TEST_P(file_sets, another_spelling_is_found_when_hashed_alike) {
  set_add_file(set, f.c_str(), &f_status);
  const file_set_entry stored = {f.data(), f_status.st_ino, f_status.st_dev};
  for (std::string spelling : {dotted, dir / "d//f", dir / "d/../d/f"}) {
    bool alike = true;  // the seen-sources set hashes by inode alone
    if (GetParam().field == &copy_options::created_files) {
      const file_set_entry other = {spelling.data(), f_status.st_ino,
                                    f_status.st_dev};
      alike = file_set_hash(&other, set->bucket_count) ==
              file_set_hash(&stored, set->bucket_count);
    }
    EXPECT_EQ(set_contains_file(set, spelling.c_str(), f_status), alike)
        << spelling;
  }
}

std::string kind_label(const testing::TestParamInfo<set_kind>& kind) {
  return kind.param.label;
}

INSTANTIATE_TEST_SUITE_P(, file_sets, testing::ValuesIn(kinds), kind_label);

TEST(file_set, an_absent_set_holds_nothing_and_takes_nothing) {
  struct stat st;
  ASSERT_EQ(lstat("/", &st), 0);
  EXPECT_FALSE(set_contains_file(nullptr, "/", st));
  set_add_file(nullptr, "/", &st);
  set_add_file(nullptr, "/", nullptr);
}

}  // namespace
