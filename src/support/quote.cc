// SPDX-License-Identifier: MIT
#include "support/quote.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "support/alloc.h"
#include "support/diagnostics.h"

namespace {

// Keeps a table of reusable buffers, one per slot, that grows to the highest slot asked for. The
// shorter helpers all lead to quote_into_slot, which quotes into the buffer the slot already has
// and, when the form doesn't fit, allocates a larger one and quotes again.
struct quote_slot {
  size_t capacity;
  char* buffer;
};

// Slot 0 starts with a static buffer, so quoting an ordinary name for a
// message allocates nothing; it is never freed.
char first_buffer[256];
quote_slot first_table[1] = {{sizeof first_buffer, first_buffer}};

struct {
  size_t count = 1;
  quote_slot* table = first_table;
} quote_slots;

void grow_slot_table(size_t count) {
  if (count > SIZE_MAX / sizeof(quote_slot)) report_memory_exhausted();
  // The static table must not reach realloc; null asks for a new block instead.
  quote_slot* old = quote_slots.table == first_table ? nullptr
                                                     : quote_slots.table;
  auto* table =
      static_cast<quote_slot*>(realloc_or_die(old, count * sizeof(quote_slot)));
  // A fresh block lacks slot 0, which realloc carries over in later growth.
  if (!old) table[0] = first_table[0];
  // Capacity 0 makes the first quoting only measure, so the null buffer isn't written.
  for (size_t i = quote_slots.count; i < count; ++i) table[i] = {0, nullptr};
  quote_slots.table = table;
  quote_slots.count = count;
}

}  // namespace

void (*before_quoting)() = nullptr;

const char* quote_into_slot(int slot, const char* text, size_t length,
                            const quote_settings& settings) {
  // This runs before errno is saved, so the hook itself must keep errno.
  if (before_quoting) before_quoting();
  assert(slot >= 0);
  const int saved_errno = errno;
  const size_t index = static_cast<size_t>(slot);
  if (index >= quote_slots.count) grow_slot_table(index + 1);

  quote_slot& entry = quote_slots.table[index];
  size_t full = quote_into_buffer(entry.buffer, entry.capacity, text, length,
                                  settings);
  // full leaves out the terminating zero: 255 bytes fit in a 256-byte buffer, 256 need a new one
  // of 257.
  if (full >= entry.capacity) {
    entry.capacity = full + 1;
    if (entry.buffer != first_buffer) free(entry.buffer);
    entry.buffer = static_cast<char*>(alloc_or_die(entry.capacity));
    quote_into_buffer(entry.buffer, entry.capacity, text, length, settings);
  }
  errno = saved_errno;
  return entry.buffer;
}

const char* quote_in_slot_styled(int slot, quote_style style,
                                 const char* text) {
  quote_settings settings;
  settings.style = style;
  return quote_into_slot(slot, text, QUOTE_ZERO_TERMINATED, settings);
}

const char* quote_name_in_slot(int slot, const char* name) {
  return quote_in_slot_styled(slot, style_locale, name);
}

const char* quote_name(const char* name) { return quote_name_in_slot(0, name); }
