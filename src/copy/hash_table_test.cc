// SPDX-License-Identifier: MIT
#include "copy/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct item {
  size_t key;
  int tag;
};

size_t key_modulo(const void* p, size_t n) {
  return static_cast<const item*>(p)->key % n;
}

size_t always_first(const void*, size_t) { return 0; }

size_t scattered(const void* p, size_t n) {
  // The finaliser of splitmix64: the same spread on every architecture.
  uint64_t z = static_cast<const item*>(p)->key + 0x9e3779b97f4a7c15u;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return static_cast<size_t>((z ^ (z >> 31)) % n);
}

size_t out_of_range(const void*, size_t n) { return n; }

bool same_key(const void* a, const void* b) {
  return static_cast<const item*>(a)->key == static_cast<const item*>(b)->key;
}

int freed_items;
void count_freed(void*) { freed_items++; }

// Owns the table for one test and checks the counters against the chains.
struct table_fixture {
  hash_table* table;

  explicit table_fixture(size_t candidate, hash_hasher hasher = key_modulo,
                         const hash_tuning* tuning = nullptr)
      : table(hash_table_create(candidate, tuning, hasher, same_key, nullptr)) {}
  ~table_fixture() {
    if (table) hash_table_destroy(table);
  }

  void expect_consistent() const {
    size_t used = 0, entries = 0;
    for (const hash_entry* b = table->buckets; b < table->buckets_end; b++) {
      if (!b->entry) {
        EXPECT_EQ(b->next, nullptr);
        continue;
      }
      used++;
      for (const hash_entry* link = b; link; link = link->next) {
        EXPECT_NE(link->entry, nullptr);
        entries++;
      }
    }
    EXPECT_EQ(table->buckets_end - table->buckets,
              static_cast<ptrdiff_t>(table->bucket_count));
    EXPECT_EQ(table->used_bucket_count, used);
    EXPECT_EQ(table->entry_count, entries);
  }
};

std::vector<item> keys(size_t count) {
  std::vector<item> items(count);
  for (size_t i = 0; i < count; i++) items[i] = item{i, 0};
  return items;
}

TEST(HashTable, NextPrimeAtLeast) {
  const std::pair<size_t, size_t> cases[] = {
      {0, 11},  {9, 11},   {11, 11},  {12, 13},   {20, 23},  {25, 29},
      {76, 79}, {120, 127}, {128, 131}, {289, 293}, {361, 367}};
  for (auto [candidate, prime] : cases)
    EXPECT_EQ(next_prime_at_least(candidate), prime) << candidate;
}

// The engine's tables check only their candidates against this table.
TEST(HashTable, BucketCountsAfterCreation) {
  const std::pair<size_t, size_t> cases[] = {
      {0, 11},
      {16, 23},    // the time-stamp resolutions of devices
      {61, 79},    // the created-files and seen-sources sets
      {103, 131},  // the copy registry
  };
  for (auto [candidate, buckets] : cases) {
    table_fixture t(candidate);
    ASSERT_NE(t.table, nullptr);
    EXPECT_EQ(t.table->bucket_count, buckets) << candidate;
    EXPECT_EQ(t.table->used_bucket_count, 0u);
    EXPECT_EQ(t.table->entry_count, 0u);
    EXPECT_EQ(t.table->tuning, &default_hash_tuning);
    t.expect_consistent();
  }
}

TEST(HashTable, BucketCountTuningTakesSizeAsBuckets) {
  const hash_tuning tuning = {0.0f, 1.0f, 0.8f, 1.414f, true};
  table_fixture t(100, key_modulo, &tuning);
  ASSERT_NE(t.table, nullptr);
  EXPECT_EQ(t.table->bucket_count, 101u);
  EXPECT_EQ(t.table->tuning, &tuning);
}

TEST(HashTable, CreationRefusesInvalidTunings) {
  const hash_tuning invalid[] = {
      {0.0f, 1.0f, 0.95f, 1.414f, false},  // growth threshold not below 0.9
      {0.0f, 1.0f, 0.9f, 1.414f, false},
      {0.0f, 1.0f, 0.1f, 1.414f, false},   // not above 0.1
      {0.0f, 1.0f, 0.8f, 1.05f, false},    // growth factor not above 1.1
      {0.0f, 1.0f, 0.8f, 1.1f, false},
      {-0.1f, 1.0f, 0.8f, 1.414f, false},  // negative shrink threshold
      {0.5f, 0.55f, 0.8f, 1.414f, false},  // shrink factor too close
      {0.0f, 1.01f, 0.8f, 1.414f, false},  // shrink factor above 1
      {0.75f, 1.0f, 0.8f, 1.414f, false},  // growth close to shrink
  };
  for (const hash_tuning& tuning : invalid) {
    EXPECT_EQ(hash_table_create(16, &tuning, key_modulo, same_key, nullptr),
              nullptr)
        << tuning.shrink_threshold << ' ' << tuning.shrink_factor << ' '
        << tuning.growth_threshold << ' ' << tuning.growth_factor;
  }
  const hash_tuning edge_but_valid = {0.0f, 1.0f, 0.89f, 1.11f, false};
  table_fixture t(16, key_modulo, &edge_but_valid);
  EXPECT_NE(t.table, nullptr);
}

TEST(HashTable, CreationNeedsHasherAndComparator) {
  EXPECT_EQ(hash_table_create(16, nullptr, nullptr, same_key, nullptr),
            nullptr);
  EXPECT_EQ(hash_table_create(16, nullptr, key_modulo, nullptr, nullptr),
            nullptr);
}

// The largest bucket array is bounded by size_t: 2^29 - 1 elements of
// 8 bytes on i386, 2^60 - 1 elements of 16 bytes on x86_64.
TEST(HashTable, CreationRefusesArraysBeyondSizeType) {
  const size_t largest = SIZE_MAX / sizeof(hash_entry);
  if (sizeof(size_t) == 4)
    EXPECT_EQ(largest, 536870911u);
  else
    EXPECT_EQ(largest, static_cast<size_t>(0x0fffffffffffffffull));

  const hash_tuning buckets = {0.0f, 1.0f, 0.8f, 1.414f, true};
  EXPECT_EQ(
      hash_table_create(largest + 1, &buckets, key_modulo, same_key, nullptr),
      nullptr);
  // The quotient by the growth threshold is far beyond 4294967296.0.
  EXPECT_EQ(hash_table_create(SIZE_MAX, nullptr, key_modulo, same_key, nullptr),
            nullptr);
  // 3435973837 / 0.8 rounds to at least 4294967296.0 in single precision,
  // which is the limit on x86_64 too.
  EXPECT_EQ(
      hash_table_create(3435973837u, nullptr, key_modulo, same_key, nullptr),
      nullptr);
  if (sizeof(size_t) == 4) {
    // 2^29 - 1 is composite and the next prime lies beyond the limit.
    EXPECT_EQ(
        hash_table_create(largest, &buckets, key_modulo, same_key, nullptr),
        nullptr);
    // 536870911 / 0.8 is beyond the limit before any prime is sought.
    EXPECT_EQ(hash_table_create(largest, nullptr, key_modulo, same_key, nullptr),
              nullptr);
  }
}

// Lets the next `allowed` allocations of any table through and refuses the
// rest, for as long as it lives.
class allocation_limit {
 public:
  explicit allocation_limit(int allowed) : saved_(hash_table_allocate) {
    left_ = allowed;
    hash_table_allocate = limited;
  }
  ~allocation_limit() { hash_table_allocate = saved_; }
  allocation_limit(const allocation_limit&) = delete;
  allocation_limit& operator=(const allocation_limit&) = delete;

 private:
  static void* limited(size_t count, size_t size) {
    if (left_ == 0) return nullptr;
    left_--;
    return calloc(count, size);
  }
  static inline int left_ = 0;
  void* (*saved_)(size_t, size_t);
};

// Everything a failed operation must leave as it was.
struct layout {
  const hash_entry* buckets;
  size_t bucket_count, used_bucket_count, entry_count;
  const hash_entry* free_list;
  std::vector<std::vector<const void*>> chains;  // per bucket, in chain order
  bool operator==(const layout&) const = default;
};

layout layout_of(const hash_table* t) {
  layout l{t->buckets, t->bucket_count, t->used_bucket_count, t->entry_count,
           t->free_list, {}};
  for (const hash_entry* b = t->buckets; b < t->buckets_end; b++) {
    l.chains.emplace_back();
    if (b->entry)
      for (const hash_entry* link = b; link; link = link->next)
        l.chains.back().push_back(link->entry);
  }
  return l;
}

TEST(HashTable, RefusedAllocationFailsAndLeavesNothing) {
  const hash_tuning buckets = {0.0f, 1.0f, 0.8f, 1.414f, true};
  for (int allowed : {0, 1}) {  // the record, then the bucket array
    allocation_limit limit(allowed);
    EXPECT_EQ(hash_table_create(16, nullptr, key_modulo, same_key, nullptr),
              nullptr);
    EXPECT_EQ(hash_table_create(16, &buckets, key_modulo, same_key, nullptr),
              nullptr);
  }
}

TEST(HashTable, RefusedBucketArrayLeavesTableUnchanged) {
  table_fixture t(16, always_first);
  std::vector<item> items = keys(3);
  for (item& i : items) ASSERT_EQ(hash_table_insert(t.table, &i), &i);
  const layout before = layout_of(t.table);
  {
    allocation_limit limit(0);
    EXPECT_FALSE(hash_table_resize(t.table, 1000));
  }
  EXPECT_EQ(layout_of(t.table), before);
  for (const item& i : items) EXPECT_EQ(hash_table_lookup(t.table, &i), &i);
}

TEST(HashTable, RefusedChainLinkInsertsNothing) {
  table_fixture t(16, always_first);
  item first{1, 0}, second{2, 0};
  ASSERT_EQ(hash_table_insert(t.table, &first), &first);
  const layout before = layout_of(t.table);
  {
    allocation_limit limit(0);
    EXPECT_EQ(hash_table_insert(t.table, &second), nullptr);
  }
  EXPECT_EQ(layout_of(t.table), before);
  EXPECT_EQ(hash_table_lookup(t.table, &second), nullptr);
}

// An item whose bucket is chosen for the table size before a resize and
// for any other size after it.
struct placed {
  item base;  // first, so that same_key reads its key
  size_t before, after;
};

size_t size_before_resize;

size_t as_placed(const void* p, size_t n) {
  const placed* x = static_cast<const placed*>(p);
  return (n == size_before_resize ? x->before : x->after) % n;
}

// Items that a resize moves in ways that need new links midway: a chain of
// three whose links move as they are, then two bucket elements that land in
// the occupied bucket. The fillers have buckets of their own before and
// after.
std::vector<placed> links_needing_items(size_t fillers) {
  std::vector<placed> items = {{{0, 0}, 0, 0}, {{1, 0}, 0, 0}, {{2, 0}, 0, 0},
                               {{3, 0}, 1, 0}, {{4, 0}, 2, 0}};
  for (size_t i = 0; i < fillers; i++)
    items.push_back({{100 + i, 0}, 3 + i, 1 + i});
  return items;
}

// A shrink that fails at any allocation leaves the table as it was, and
// removal goes on using it.
TEST(HashTable, FailedShrinkLeavesTheTableAsItWas) {
  const hash_tuning tuning = {0.3f, 0.5f, 0.8f, 1.414f, true};
  size_before_resize = 101;
  for (int allowed = 0;; allowed++) {
    SCOPED_TRACE(testing::Message() << allowed << " allocations allowed");
    table_fixture t(100, as_placed, &tuning);
    ASSERT_EQ(t.table->bucket_count, 101u);
    // 30 used buckets are below 0.3 x 101: the removal of `last` shrinks.
    std::vector<placed> items = links_needing_items(27);
    placed last{{99, 0}, 100, 52};
    for (placed& p : items) ASSERT_EQ(hash_table_insert(t.table, &p), &p);
    ASSERT_EQ(hash_table_insert(t.table, &last), &last);
    ASSERT_EQ(t.table->used_bucket_count, 31u);
    layout expected = layout_of(t.table);
    expected.chains[100].clear();
    expected.used_bucket_count--;
    expected.entry_count--;

    {
      allocation_limit limit(allowed);
      ASSERT_EQ(hash_table_remove(t.table, &last), &last);
    }
    if (t.table->bucket_count != 101) {
      EXPECT_EQ(t.table->bucket_count, 53u);  // 101 x 0.5 -> 50 -> 53
      EXPECT_EQ(allowed, 3);  // the array and the two links it lacked
      for (const placed& p : items)
        EXPECT_EQ(hash_table_lookup(t.table, &p), &p) << p.base.key;
      t.expect_consistent();
      break;
    }
    EXPECT_EQ(layout_of(t.table), expected);
    for (const placed& p : items)
      EXPECT_EQ(hash_table_lookup(t.table, &p), &p) << p.base.key;
    // Removal goes on: each removed item is gone, every other still found.
    for (size_t gone = 0; gone < items.size(); gone++) {
      ASSERT_EQ(hash_table_remove(t.table, &items[gone]), &items[gone]);
      for (size_t i = gone + 1; i < items.size(); i++)
        ASSERT_EQ(hash_table_lookup(t.table, &items[i]), &items[i])
            << items[i].base.key << " after " << items[gone].base.key;
    }
    t.expect_consistent();
    ASSERT_LT(allowed, 10) << "the shrink never succeeded";
  }
}

// Growth that fails at any allocation reports it, keeps the new item and
// leaves the rest of the table as it was.
TEST(HashTable, FailedGrowthKeepsTheTableWhole) {
  size_before_resize = 79;
  for (int allowed = 0;; allowed++) {
    SCOPED_TRACE(testing::Message() << allowed << " allocations allowed");
    table_fixture t(61, as_placed);
    std::vector<placed> items = links_needing_items(60);
    for (placed& p : items) ASSERT_EQ(hash_table_insert(t.table, &p), &p);
    ASSERT_EQ(t.table->used_bucket_count, 63u);
    // The 64th used bucket grows 79 to 113.
    placed last{{99, 0}, 78, 112};
    layout expected = layout_of(t.table);
    expected.chains[78] = {&last};
    expected.used_bucket_count++;
    expected.entry_count++;

    void* inserted;
    {
      allocation_limit limit(allowed);
      inserted = hash_table_insert(t.table, &last);
    }
    if (t.table->bucket_count != 79) {
      EXPECT_EQ(inserted, &last);
      EXPECT_EQ(t.table->bucket_count, 113u);
      EXPECT_EQ(allowed, 3);
      break;
    }
    EXPECT_EQ(inserted, nullptr);
    EXPECT_EQ(layout_of(t.table), expected);
    EXPECT_EQ(hash_table_lookup(t.table, &last), &last);
    for (const placed& p : items)
      EXPECT_EQ(hash_table_lookup(t.table, &p), &p) << p.base.key;
    ASSERT_LT(allowed, 10) << "the growth never succeeded";
  }
}

// Links that the move itself frees serve the items after them, so such a
// resize needs no allocation beyond its bucket array.
TEST(HashTable, ResizeReusesTheLinksItFrees) {
  size_before_resize = 11;
  table_fixture t(0, as_placed);
  ASSERT_EQ(t.table->bucket_count, 11u);
  // a's chain link b finds an empty bucket; c then needs a link.
  placed a{{0, 0}, 0, 0}, b{{1, 0}, 0, 1}, c{{2, 0}, 1, 0};
  for (placed* p : {&a, &b, &c}) ASSERT_EQ(hash_table_insert(t.table, p), p);
  const hash_tuning buckets = {0.0f, 1.0f, 0.8f, 1.414f, true};
  t.table->tuning = &buckets;
  {
    allocation_limit limit(1);
    ASSERT_TRUE(hash_table_resize(t.table, 13));
  }
  EXPECT_EQ(t.table->bucket_count, 13u);
  EXPECT_EQ(t.table->free_list, nullptr);
  for (placed* p : {&a, &b, &c}) EXPECT_EQ(hash_table_lookup(t.table, p), p);
  t.expect_consistent();
}

// A growth candidate of 2^32 or more fails on every target; the item that
// asked for it stays stored.
TEST(HashTable, GrowthBeyond4294967296Fails) {
  const hash_tuning tuning = {0.0f, 1.0f, 0.8f, 4e8f, true};
  table_fixture t(11, key_modulo, &tuning);
  ASSERT_EQ(t.table->bucket_count, 11u);
  std::vector<item> items = keys(9);
  for (size_t i = 0; i < 8; i++)
    ASSERT_EQ(hash_table_insert(t.table, &items[i]), &items[i]);
  // 9 > 0.8 x 11: 11 x 4e8 is 4.4e9.
  EXPECT_EQ(hash_table_insert(t.table, &items[8]), nullptr);
  EXPECT_EQ(t.table->bucket_count, 11u);
  EXPECT_EQ(hash_table_lookup(t.table, &items[8]), &items[8]);
  t.expect_consistent();
}

TEST(HashTable, The64thUsedBucketGrows79To113) {
  table_fixture t(61);
  std::vector<item> items = keys(64);
  for (size_t i = 0; i < 63; i++)
    ASSERT_EQ(hash_table_insert(t.table, &items[i]), &items[i]);
  EXPECT_EQ(t.table->bucket_count, 79u);
  EXPECT_EQ(t.table->used_bucket_count, 63u);

  ASSERT_EQ(hash_table_insert(t.table, &items[63]), &items[63]);
  EXPECT_EQ(t.table->bucket_count, 113u);
  EXPECT_EQ(t.table->entry_count, 64u);
  for (const item& i : items) EXPECT_EQ(hash_table_lookup(t.table, &i), &i);
  t.expect_consistent();
}

std::vector<size_t> growth_steps(size_t candidate, size_t last) {
  table_fixture t(candidate);
  std::vector<item> items = keys(last);
  std::vector<size_t> steps{t.table->bucket_count};
  for (size_t i = 0; steps.back() < last; i++) {
    EXPECT_EQ(hash_table_insert(t.table, &items[i]), &items[i]);
    if (t.table->bucket_count != steps.back())
      steps.push_back(t.table->bucket_count);
  }
  return steps;
}

TEST(HashTable, GrowthSteps) {
  EXPECT_EQ(growth_steps(61, 331), (std::vector<size_t>{79, 113, 163, 233, 331}));
  EXPECT_EQ(growth_steps(16, 73), (std::vector<size_t>{23, 37, 53, 73}));
}

TEST(HashTable, EveryItemStaysFindableAcrossGrowth) {
  table_fixture t(16, scattered);
  std::vector<item> items = keys(5000);
  size_t buckets = t.table->bucket_count;
  for (size_t i = 0; i < items.size(); i++) {
    ASSERT_EQ(hash_table_insert(t.table, &items[i]), &items[i]);
    if (t.table->bucket_count != buckets) {
      buckets = t.table->bucket_count;
      for (size_t j = 0; j <= i; j++)
        ASSERT_EQ(hash_table_lookup(t.table, &items[j]), &items[j]) << j;
      t.expect_consistent();
    }
  }
  EXPECT_GT(buckets, 2000u);  // grew many times over
  EXPECT_EQ(t.table->entry_count, 5000u);
  for (const item& i : items) EXPECT_EQ(hash_table_lookup(t.table, &i), &i);
  item absent{5000, 0};
  EXPECT_EQ(hash_table_lookup(t.table, &absent), nullptr);
}

TEST(HashTable, EqualItemIsReturnedNotInserted) {
  table_fixture t(16);
  item stored{5, 1}, twin{5, 2};
  ASSERT_EQ(hash_table_insert(t.table, &stored), &stored);
  EXPECT_EQ(hash_table_insert(t.table, &twin), &stored);
  EXPECT_EQ(t.table->entry_count, 1u);
  EXPECT_EQ(t.table->used_bucket_count, 1u);
  EXPECT_EQ(hash_table_lookup(t.table, &twin), &stored);
}

TEST(HashTable, ChainsKeepTheirItemsThroughRemoval) {
  // Which link of a three-item chain goes first: the head sits in the
  // bucket element, the others in links after it (newest first).
  for (size_t gone = 0; gone < 3; gone++) {
    table_fixture t(16, always_first);
    std::vector<item> items = keys(3);
    for (item& i : items) ASSERT_EQ(hash_table_insert(t.table, &i), &i);
    EXPECT_EQ(t.table->used_bucket_count, 1u);
    EXPECT_EQ(t.table->entry_count, 3u);

    EXPECT_EQ(hash_table_remove(t.table, &items[gone]), &items[gone]);
    EXPECT_EQ(t.table->entry_count, 2u);
    EXPECT_EQ(t.table->used_bucket_count, 1u);
    EXPECT_NE(t.table->free_list, nullptr);
    for (size_t i = 0; i < 3; i++)
      EXPECT_EQ(hash_table_lookup(t.table, &items[i]),
                i == gone ? nullptr : &items[i]);
    t.expect_consistent();

    // The freed link is reused for the next chained item.
    item again{gone, 0};
    EXPECT_EQ(hash_table_insert(t.table, &again), &again);
    EXPECT_EQ(t.table->free_list, nullptr);
    t.expect_consistent();
  }
}

TEST(HashTable, RemovingTheLastItemEmptiesTheBucket) {
  table_fixture t(16);
  item one{3, 0};
  hash_table_insert(t.table, &one);
  item probe{3, 9};
  EXPECT_EQ(hash_table_remove(t.table, &probe), &one);
  EXPECT_EQ(t.table->used_bucket_count, 0u);
  EXPECT_EQ(t.table->entry_count, 0u);
  EXPECT_EQ(hash_table_lookup(t.table, &one), nullptr);
  t.expect_consistent();
}

TEST(HashTable, RemovingAnAbsentItemChangesNothing) {
  table_fixture t(16, always_first);
  std::vector<item> items = keys(3);
  for (item& i : items) hash_table_insert(t.table, &i);
  item absent{7, 0};
  EXPECT_EQ(hash_table_remove(t.table, &absent), nullptr);
  EXPECT_EQ(t.table->entry_count, 3u);
  EXPECT_EQ(t.table->used_bucket_count, 1u);
  item elsewhere{7, 0};
  table_fixture empty(16);
  EXPECT_EQ(hash_table_remove(empty.table, &elsewhere), nullptr);
}

TEST(HashTable, ItemsInOneBucketNeverMakeItGrow) {
  table_fixture t(61, always_first);
  std::vector<item> items = keys(1000);
  for (item& i : items) ASSERT_EQ(hash_table_insert(t.table, &i), &i);
  EXPECT_EQ(t.table->bucket_count, 79u);
  EXPECT_EQ(t.table->used_bucket_count, 1u);
  EXPECT_EQ(t.table->entry_count, 1000u);
  for (const item& i : items) EXPECT_EQ(hash_table_lookup(t.table, &i), &i);
}

TEST(HashTable, DefaultTuningNeverShrinks) {
  table_fixture t(16);
  std::vector<item> items = keys(200);
  for (item& i : items) hash_table_insert(t.table, &i);
  size_t buckets = t.table->bucket_count;
  for (item& i : items) EXPECT_EQ(hash_table_remove(t.table, &i), &i);
  EXPECT_EQ(t.table->bucket_count, buckets);
  EXPECT_EQ(t.table->entry_count, 0u);
  EXPECT_EQ(t.table->used_bucket_count, 0u);
}

TEST(HashTable, ShrinkingTuningHalvesTheTable) {
  const hash_tuning tuning = {0.3f, 0.5f, 0.8f, 1.414f, true};
  table_fixture t(100, key_modulo, &tuning);
  ASSERT_EQ(t.table->bucket_count, 101u);
  std::vector<item> items = keys(40);
  for (item& i : items) hash_table_insert(t.table, &i);
  // 31 used buckets are not below 0.3 x 101; 30 are: 101 x 0.5 -> 50 -> 53.
  for (size_t i = 0; i < 9; i++) hash_table_remove(t.table, &items[i]);
  EXPECT_EQ(t.table->bucket_count, 101u);
  hash_table_remove(t.table, &items[9]);
  EXPECT_EQ(t.table->bucket_count, 53u);
  for (size_t i = 10; i < 40; i++)
    EXPECT_EQ(hash_table_lookup(t.table, &items[i]), &items[i]);
  t.expect_consistent();
}

TEST(HashTable, GrowthFallsBackToTheDefaultTuning) {
  hash_tuning tuning = {0.0f, 1.0f, 0.5f, 2.0f, false};
  table_fixture t(20, key_modulo, &tuning);
  ASSERT_EQ(t.table->bucket_count, 41u);  // 20 / 0.5
  tuning.growth_factor = 1.0f;            // no longer valid

  std::vector<item> items = keys(33);
  for (size_t i = 0; i < 21; i++) hash_table_insert(t.table, &items[i]);
  // 21 > 0.5 x 41, but not above 0.8 x 41 once the default took over.
  EXPECT_EQ(t.table->tuning, &default_hash_tuning);
  EXPECT_EQ(t.table->bucket_count, 41u);
  for (size_t i = 21; i < 32; i++) hash_table_insert(t.table, &items[i]);
  EXPECT_EQ(t.table->bucket_count, 41u);
  // The 33rd: 41 x 1.414 x 0.8 -> 46 -> 57.5 -> 59.
  hash_table_insert(t.table, &items[32]);
  EXPECT_EQ(t.table->bucket_count, 59u);
  t.expect_consistent();
}

TEST(HashTable, ResizeKeepsChainsAndRecyclesLinks) {
  table_fixture t(16, scattered);
  std::vector<item> items = keys(300);
  for (item& i : items) hash_table_insert(t.table, &i);
  const std::pair<size_t, size_t> cases[] = {{0, 11}, {1000, 1259}, {40, 53}};
  for (auto [candidate, buckets] : cases) {
    ASSERT_TRUE(hash_table_resize(t.table, candidate));
    EXPECT_EQ(t.table->bucket_count, buckets);
    EXPECT_EQ(t.table->entry_count, 300u);
    t.expect_consistent();
    for (const item& i : items) ASSERT_EQ(hash_table_lookup(t.table, &i), &i);
  }
}

TEST(HashTable, DestroyFreesEveryItem) {
  freed_items = 0;
  std::vector<item> items = keys(100);
  hash_table* table =
      hash_table_create(0, nullptr, always_first, same_key, count_freed);
  for (size_t i = 0; i < 50; i++) hash_table_insert(table, &items[i]);
  hash_table_remove(table, &items[10]);
  hash_table* spread =
      hash_table_create(0, nullptr, key_modulo, same_key, count_freed);
  for (size_t i = 50; i < 100; i++) hash_table_insert(spread, &items[i]);
  hash_table_destroy(table);
  hash_table_destroy(spread);
  EXPECT_EQ(freed_items, 99);
}

void look_up_with_broken_hasher() {
  hash_table* t = hash_table_create(0, nullptr, out_of_range, same_key, nullptr);
  item i{1, 0};
  hash_table_lookup(t, &i);
}

void insert_null() {
  hash_table* t = hash_table_create(0, nullptr, key_modulo, same_key, nullptr);
  hash_table_insert(t, nullptr);
}

TEST(HashTableDeathTest, BrokenHasherAndNullItemAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(look_up_with_broken_hasher(), "");
  EXPECT_DEATH(insert_null(), "");
}

}  // namespace
