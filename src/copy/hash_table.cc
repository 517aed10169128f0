// SPDX-License-Identifier: MIT
#include "copy/hash_table.h"

#include <cstdint>
#include <cstdlib>

const hash_tuning default_hash_tuning = {
    .shrink_threshold = 0.0f,
    .shrink_factor = 1.0f,
    .growth_threshold = 0.8f,
    .growth_factor = 1.414f,
    .is_bucket_count = false,
};

void* (*hash_table_allocate)(size_t count, size_t size) = calloc;

namespace {

// The i386 build does float arithmetic on the x87 stack, which keeps
// intermediates in extended precision; the sizing rules are defined in
// single precision, and a store through a volatile float rounds there.
float single(float x) {
  volatile float stored = x;
  return stored;
}

float as_single(size_t n) { return single(static_cast<float>(n)); }

// A size computed in floating point must stay below 2^32 on every target,
// so that x86_64 draws the line where i386 does.
constexpr float size_limit = 4294967296.0f;

constexpr size_t largest_bucket_count = SIZE_MAX / sizeof(hash_entry);

bool is_odd_prime(size_t candidate) {
  size_t divisor = 3;
  size_t square = divisor * divisor;
  while (square < candidate && candidate % divisor != 0) {
    divisor++;
    square += 4 * divisor;
    divisor++;
  }
  return candidate % divisor != 0;
}

// 0 when no bucket array can be made for the candidate.
size_t bucket_count_for(size_t candidate, const hash_tuning* tuning) {
  if (!tuning->is_bucket_count) {
    float buckets = single(as_single(candidate) / tuning->growth_threshold);
    if (buckets >= size_limit) return 0;
    candidate = static_cast<size_t>(buckets);
  }
  if (candidate > largest_bucket_count) return 0;
  candidate = next_prime_at_least(candidate);
  if (candidate > largest_bucket_count) return 0;
  return candidate;
}

// The table's allocations hand failure back to its caller, who decides
// whether it is fatal: a missing file set merely switches a check off.
hash_entry* new_bucket_array(size_t count) {
  return static_cast<hash_entry*>(
      hash_table_allocate(count, sizeof(hash_entry)));
}

hash_entry* bucket_of(const hash_table* table, const void* item) {
  size_t index = table->hasher(item, table->bucket_count);
  if (!(index < table->bucket_count)) abort();
  return table->buckets + index;
}

hash_entry* pop_free_link(hash_table* table) {
  hash_entry* link = table->free_list;
  table->free_list = link->next;
  return link;
}

hash_entry* new_link() {
  return static_cast<hash_entry*>(hash_table_allocate(1, sizeof(hash_entry)));
}

hash_entry* take_link(hash_table* table) {
  return table->free_list ? pop_free_link(table) : new_link();
}

void release_link(hash_table* table, hash_entry* link) {
  link->entry = nullptr;
  link->next = table->free_list;
  table->free_list = link;
}

// The stored item equal to item in its bucket (returned through bucket),
// unlinked from the table when remove is set.
void* find_entry(hash_table* table, const void* item, hash_entry** bucket,
                 bool remove) {
  hash_entry* head = bucket_of(table, item);
  *bucket = head;
  if (!head->entry) return nullptr;

  if (table->comparator(item, head->entry)) {
    void* found = head->entry;
    if (remove) {
      if (hash_entry* second = head->next) {
        *head = *second;
        release_link(table, second);
      } else {
        head->entry = nullptr;
      }
    }
    return found;
  }

  for (hash_entry* link = head; link->next; link = link->next) {
    if (table->comparator(item, link->next->entry)) {
      void* found = link->next->entry;
      if (remove) {
        hash_entry* unlinked = link->next;
        link->next = unlinked->next;
        release_link(table, unlinked);
      }
      return found;
    }
  }
  return nullptr;
}

bool beyond_growth_threshold(const hash_table* table) {
  return as_single(table->used_bucket_count) >
         single(table->tuning->growth_threshold *
                as_single(table->bucket_count));
}

bool below_shrink_threshold(const hash_table* table) {
  return as_single(table->used_bucket_count) <
         single(table->tuning->shrink_threshold *
                as_single(table->bucket_count));
}

// The size to rebuild from once the bucket count is scaled by factor: an
// entry count unless the tuning counts buckets.
float scaled_candidate(const hash_table* table, float factor) {
  float candidate = single(as_single(table->bucket_count) * factor);
  if (!table->tuning->is_bucket_count)
    candidate = single(candidate * table->tuning->growth_threshold);
  return candidate;
}

// Moves one item into the new array; link is the old chain link that held
// it, or null when it sat in an old bucket element. A link it needs comes
// from the free list, which reserve_links has filled.
void transfer_item(hash_table* target, void* item, hash_entry* link) {
  hash_entry* bucket = bucket_of(target, item);
  if (!bucket->entry) {
    bucket->entry = item;
    target->used_bucket_count++;
    if (link) release_link(target, link);
    return;
  }
  if (!link) {
    link = pop_free_link(target);
    link->entry = item;
  }
  link->next = bucket->next;
  bucket->next = link;
}

// How far the moves into target, made in the order of hash_table_resize,
// run ahead of the free list: each link taken for an old bucket element
// counts one, each old chain link freed on the way gives one back. The
// buckets of target are used as scratch and left empty.
size_t links_short_during_move(const hash_table* table, hash_table* target) {
  size_t taken = 0, freed = 0, shortest = 0;
  for (const hash_entry* bucket = table->buckets; bucket < table->buckets_end;
       bucket++) {
    if (!bucket->entry) continue;
    for (const hash_entry* link = bucket; link; link = link->next) {
      hash_entry* new_bucket = bucket_of(target, link->entry);
      if (!new_bucket->entry) {
        new_bucket->entry = link->entry;
        if (link != bucket) freed++;
      } else if (link == bucket) {
        taken++;
        if (taken > freed + shortest) shortest = taken - freed;
      }
    }
  }
  for (hash_entry* bucket = target->buckets; bucket < target->buckets_end;
       bucket++)
    bucket->entry = nullptr;
  return shortest;
}

// Puts links on the free list until it holds count; false, with the list as
// it was, when they cannot all be had.
bool reserve_links(hash_table* table, size_t count) {
  const hash_entry* link = table->free_list;
  for (; link && count > 0; link = link->next) count--;
  hash_entry* const old_front = table->free_list;
  for (; count > 0; count--) {
    hash_entry* fresh = new_link();
    if (!fresh) {
      while (table->free_list != old_front) free(pop_free_link(table));
      return false;
    }
    release_link(table, fresh);
  }
  return true;
}

// Validates the table's tuning; an invalid one is replaced by
// default_hash_tuning and the result is false.
bool tuning_is_valid(hash_table* table) {
  const hash_tuning* tuning = table->tuning;
  constexpr float epsilon = 0.1f;
  if (tuning->growth_threshold > epsilon &&
      tuning->growth_threshold < single(1.0f - epsilon) &&
      tuning->growth_factor > single(1.0f + epsilon) &&
      tuning->shrink_threshold >= 0.0f &&
      tuning->shrink_factor > single(tuning->shrink_threshold + epsilon) &&
      tuning->shrink_factor <= 1.0f &&
      tuning->growth_threshold > single(tuning->shrink_threshold + epsilon))
    return true;
  table->tuning = &default_hash_tuning;
  return false;
}

}  // namespace

size_t next_prime_at_least(size_t candidate) {
  if (candidate < 10) candidate = 10;
  candidate |= 1;
  while (!is_odd_prime(candidate)) candidate += 2;
  return candidate;
}

hash_table* hash_table_create(size_t candidate, const hash_tuning* tuning,
                              hash_hasher hasher, hash_comparator comparator,
                              hash_entry_freer entry_freer) {
  if (!hasher || !comparator) return nullptr;
  auto* table =
      static_cast<hash_table*>(hash_table_allocate(1, sizeof(hash_table)));
  if (!table) return nullptr;
  *table = hash_table{};
  table->tuning = tuning ? tuning : &default_hash_tuning;
  if (!tuning_is_valid(table)) {
    free(table);
    return nullptr;
  }
  table->bucket_count = bucket_count_for(candidate, table->tuning);
  if (table->bucket_count == 0) {
    free(table);
    return nullptr;
  }
  table->buckets = new_bucket_array(table->bucket_count);
  if (!table->buckets) {
    free(table);
    return nullptr;
  }
  table->buckets_end = table->buckets + table->bucket_count;
  table->hasher = hasher;
  table->comparator = comparator;
  table->entry_freer = entry_freer;
  return table;
}

void* hash_table_lookup(const hash_table* table, const void* item) {
  hash_entry* bucket;
  // Lookup never modifies the table; find_entry only writes when removing.
  return find_entry(const_cast<hash_table*>(table), item, &bucket, false);
}

void* hash_table_insert(hash_table* table, void* item) {
  if (!item) abort();
  hash_entry* bucket;
  if (void* stored = find_entry(table, item, &bucket, false)) return stored;

  if (bucket->entry) {
    hash_entry* link = take_link(table);
    if (!link) return nullptr;
    link->entry = item;
    link->next = bucket->next;
    bucket->next = link;
    table->entry_count++;
    return item;
  }

  bucket->entry = item;
  table->entry_count++;
  table->used_bucket_count++;
  if (beyond_growth_threshold(table)) {
    tuning_is_valid(table);
    if (beyond_growth_threshold(table)) {
      float candidate = scaled_candidate(table, table->tuning->growth_factor);
      if (candidate >= size_limit) return nullptr;
      if (!hash_table_resize(table, static_cast<size_t>(candidate)))
        return nullptr;
    }
  }
  return item;
}

void* hash_table_remove(hash_table* table, const void* item) {
  hash_entry* bucket;
  void* removed = find_entry(table, item, &bucket, true);
  if (!removed) return nullptr;

  table->entry_count--;
  if (!bucket->entry) {
    table->used_bucket_count--;
    if (below_shrink_threshold(table)) {
      tuning_is_valid(table);
      if (below_shrink_threshold(table)) {
        float candidate = scaled_candidate(table, table->tuning->shrink_factor);
        // Not shrinking is harmless: the table stays as it was.
        hash_table_resize(table, static_cast<size_t>(candidate));
      }
    }
  }
  return removed;
}

bool hash_table_resize(hash_table* table, size_t candidate) {
  hash_table target = *table;
  target.bucket_count = bucket_count_for(candidate, table->tuning);
  if (target.bucket_count == 0) return false;
  target.buckets = new_bucket_array(target.bucket_count);
  if (!target.buckets) return false;
  target.buckets_end = target.buckets + target.bucket_count;
  target.used_bucket_count = 0;
  // Every link the move will take is had before the first item moves, so
  // that a failure leaves the table exactly as it was: a failed shrink is
  // ignored and the table goes on in use.
  if (!reserve_links(table, links_short_during_move(table, &target))) {
    free(target.buckets);
    return false;
  }
  target.free_list = table->free_list;

  for (hash_entry* bucket = table->buckets; bucket < table->buckets_end;
       bucket++) {
    if (!bucket->entry) continue;
    transfer_item(&target, bucket->entry, nullptr);
    for (hash_entry *link = bucket->next, *next; link; link = next) {
      next = link->next;
      transfer_item(&target, link->entry, link);
    }
  }

  free(table->buckets);
  table->buckets = target.buckets;
  table->buckets_end = target.buckets_end;
  table->bucket_count = target.bucket_count;
  table->used_bucket_count = target.used_bucket_count;
  table->free_list = target.free_list;
  return true;
}

void hash_table_destroy(hash_table* table) {
  if (table->entry_freer && table->entry_count != 0) {
    for (hash_entry* bucket = table->buckets; bucket < table->buckets_end;
         bucket++) {
      if (!bucket->entry) continue;
      for (hash_entry* link = bucket; link; link = link->next)
        table->entry_freer(link->entry);
    }
  }
  for (hash_entry* bucket = table->buckets; bucket < table->buckets_end;
       bucket++) {
    for (hash_entry *link = bucket->next, *next; link; link = next) {
      next = link->next;
      free(link);
    }
  }
  for (hash_entry *link = table->free_list, *next; link; link = next) {
    next = link->next;
    free(link);
  }
  free(table->buckets);
  free(table);
}
