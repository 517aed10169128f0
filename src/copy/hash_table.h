// SPDX-License-Identifier: MIT
// A chained hash table of caller-owned items. The table stores pointers and
// never looks inside them: the hasher and comparator given at creation give
// the items their meaning. Bucket counts are odd primes; the table grows
// (and, with a tuning that allows it, shrinks) as buckets fill up.
#pragma once

#include <cstddef>

// Sizes handed to creation and computed for resizing are bucket counts when
// is_bucket_count is set, otherwise entry counts that are divided by
// growth_threshold to give the bucket count.
struct hash_tuning {
  float shrink_threshold;
  float shrink_factor;
  float growth_threshold;
  float growth_factor;
  bool is_bucket_count;
};

// Never shrinks; grows by about 1.414 once more than 80% of the buckets are
// used.
extern const hash_tuning default_hash_tuning;

// Every block of a table (record, bucket array, chain link) comes from here,
// zero-filled, and goes back with free(); tests make it refuse.
extern void* (*hash_table_allocate)(size_t count, size_t size);

// One link of a chain. The first link of each chain is the bucket array
// element itself; a null entry marks an empty bucket.
struct hash_entry {
  void* entry;
  hash_entry* next;
};

// Returns a bucket index below bucket_count.
using hash_hasher = size_t (*)(const void* item, size_t bucket_count);
using hash_comparator = bool (*)(const void* a, const void* b);
using hash_entry_freer = void (*)(void* item);

struct hash_table {
  hash_entry* buckets;
  const hash_entry* buckets_end;
  size_t bucket_count;
  size_t used_bucket_count;
  size_t entry_count;
  const hash_tuning* tuning;  // not owned
  hash_hasher hasher;
  hash_comparator comparator;
  hash_entry_freer entry_freer;  // may be null
  hash_entry* free_list;         // recycled chain links
};

// Null when hasher or comparator is missing, the tuning is invalid, the
// size is too large for a bucket array or memory runs out. A null tuning
// means default_hash_tuning; the freer may be null.
hash_table* hash_table_create(size_t candidate, const hash_tuning* tuning,
                              hash_hasher hasher, hash_comparator comparator,
                              hash_entry_freer entry_freer);

// The stored item equal to item, or null.
void* hash_table_lookup(const hash_table* table, const void* item);

// item itself once inserted; the stored equal item when there is one
// (nothing is inserted); null when no chain link could be had (nothing
// changed) or the table could not grow (item stays stored, table whole).
void* hash_table_insert(hash_table* table, void* item);

// The stored item equal to item, now removed and handed back, or null. A
// shrink that cannot be made leaves the table as it was.
void* hash_table_remove(hash_table* table, const void* item);

// Calls the freer on every item, then frees the table.
void hash_table_destroy(hash_table* table);

// A table whose items are all T, made with the default tuning from typed
// functions: hash as the hasher, equal as the comparator, release as the
// freer. The casts from the table's untyped items are made here, once for
// every kind of item.
template <typename T, size_t (*hash)(const T*, size_t),
          bool (*equal)(const T*, const T*), void (*release)(T*)>
hash_table* hash_table_create_of(size_t candidate) {
  return hash_table_create(
      candidate, nullptr,
      [](const void* item, size_t bucket_count) {
        return hash(static_cast<const T*>(item), bucket_count);
      },
      [](const void* a, const void* b) {
        return equal(static_cast<const T*>(a), static_cast<const T*>(b));
      },
      [](void* item) { release(static_cast<T*>(item)); });
}

// Rebuilds the table from candidate (read as hash_table_create reads it).
// False, with the table exactly as it was, when the new bucket array or the
// chain links the move needs cannot be had.
bool hash_table_resize(hash_table* table, size_t candidate);

// The smallest odd prime at or above candidate, at least 11.
size_t next_prime_at_least(size_t candidate);
