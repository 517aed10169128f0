// SPDX-License-Identifier: MIT
#include "copy/copy_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness.h"
#include "support/diagnostics.h"

namespace {

using harness::status_of;

// Each test gets a fresh registry; the product keeps one for the whole run.
struct Registry : testing::Test {
  // The registry is a global, so the fixture makes it before each test body and destroys it after,
  // leaving the pointer null rather than dangling for the next test.
  Registry() { create_copy_registry(); }
  ~Registry() override {
    hash_table_destroy(copy_registry);
    copy_registry = nullptr;
  }
};

TEST_F(Registry, StartsEmptyAsTableOfCandidate103) {
  ASSERT_NE(copy_registry, nullptr);
  // The table picks its own bucket count from the candidate, so the expected count comes from a
  // second table made with 103 rather than from a number written here.
  hash_table* like = hash_table_create(103, nullptr, copy_registry->hasher,
                                       copy_registry->comparator, nullptr);
  EXPECT_EQ(copy_registry->bucket_count, like->bucket_count);
  hash_table_destroy(like);
  // The registry passes null for the tuning, which must select the default one.
  EXPECT_EQ(copy_registry->tuning, &default_hash_tuning);
  EXPECT_EQ(copy_registry->entry_count, 0u);
}

TEST_F(Registry, SecondRecordOfAnInodeGivesFirstName) {
  harness::temp_dir dir;
  ASSERT_TRUE(harness::write_file(dir / "a", "x"));
  ASSERT_EQ(link((dir / "a").c_str(), (dir / "b").c_str()), 0);
  struct stat a = status_of(dir / "a"), b = status_of(dir / "b");

  EXPECT_EQ(registry_record("dest/a", a.st_ino, a.st_dev), nullptr);
  // Both names are hard links of one inode, so the second record finds the first: dest/a comes
  // back, dest/b is not stored, and the count stays at 1.
  EXPECT_STREQ(registry_record("dest/b", b.st_ino, b.st_dev), "dest/a");
  EXPECT_EQ(copy_registry->entry_count, 1u);
  EXPECT_STREQ(registry_lookup(a.st_ino, a.st_dev), "dest/a");
}

// The second and third keys each differ from the first in one half. The pair (8, 2) joins two
// halves that were recorded, but not together, and must stay unknown.
TEST_F(Registry, KeysNeedInodeAndDeviceEqual) {
  EXPECT_EQ(registry_record("one", 7, 1), nullptr);
  EXPECT_EQ(registry_record("two", 7, 2), nullptr);
  EXPECT_EQ(registry_record("three", 8, 1), nullptr);
  EXPECT_STREQ(registry_lookup(7, 1), "one");
  EXPECT_STREQ(registry_lookup(7, 2), "two");
  EXPECT_STREQ(registry_lookup(8, 1), "three");
  EXPECT_EQ(registry_lookup(8, 2), nullptr);
}

TEST_F(Registry, RecordedNameIsACopy) {
  std::string name = "dest/file";
  registry_record(name.c_str(), 5, 5);
  // Changing the caller's buffer must not reach the registry, which duplicates the name.
  name[0] = 'X';
  EXPECT_STREQ(registry_lookup(5, 5), "dest/file");
}

TEST_F(Registry, ForgetRemovesOnlyItsKey) {
  registry_record("kept", 1, 1);
  registry_record("gone", 2, 1);
  registry_forget(2, 1);
  registry_forget(3, 1);  // never recorded: no effect
  EXPECT_EQ(registry_lookup(2, 1), nullptr);
  EXPECT_STREQ(registry_lookup(1, 1), "kept");
  EXPECT_EQ(copy_registry->entry_count, 1u);
  // Null here means a new entry was made; had the old one survived, this would return "gone".
  EXPECT_EQ(registry_record("again", 2, 1), nullptr);
  EXPECT_STREQ(registry_lookup(2, 1), "again");
}

TEST_F(Registry, LargeInodesKeepAll64Bits) {
  // 3 and 2^40 + 3 have the same low 32 bits, so cutting inodes to 32 bits would merge the two
  // keys and the second lookup would give "low".
  const uint64_t high = uint64_t{1} << 40;
  registry_record("low", 3, 9);
  registry_record("high", high + 3, 9);
  EXPECT_STREQ(registry_lookup(3, 9), "low");
  EXPECT_STREQ(registry_lookup(high + 3, 9), "high");
}

TEST_F(Registry, HoldsManyInodesAcrossGrowth) {
  const size_t first_size = copy_registry->bucket_count;
  // 2000 entries exceed the first bucket count and force growth. The second loop proves that
  // rehashing lost no entry, inode 0 included.
  for (uint64_t inode = 0; inode < 2000; inode++)
    ASSERT_EQ(registry_record(std::to_string(inode).c_str(), inode, 1),
              nullptr);
  EXPECT_GT(copy_registry->bucket_count, first_size);
  for (uint64_t inode = 0; inode < 2000; inode++)
    ASSERT_STREQ(registry_lookup(inode, 1), std::to_string(inode).c_str());
}

// Stands in for the table's allocator. It is installed in the child alone, so the hook in the test
// process stays as it was.
void* refuse(size_t, size_t) { return nullptr; }

// Without memory for the registry or for an entry's place in it the copy
// cannot go on.
TEST(RegistryMemory, RunningOutIsExhaustedMemory) {
  const std::function<void()> failing[] = {
      [] {
        hash_table_allocate = refuse;
        create_copy_registry();
      },
      [] {
        create_copy_registry();
        registry_record("first", 1, 1);
        hash_table_allocate = refuse;
        // 1 plus the bucket count leaves remainder 1, the same bucket as inode 1. The colliding
        // entry needs extra memory from the table, which is refused. The hook is set after the
        // first record so that the setup itself succeeds.
        registry_record("same bucket", 1 + copy_registry->bucket_count, 1);
      },
  };
  for (const std::function<void()>& step : failing) {
    const harness::run_result outcome = harness::run_in_child([&] {
      program_name = "install";
      step();
      return 0;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "install: memory exhausted\n");
  }
}

}  // namespace
