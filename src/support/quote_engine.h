// SPDX-License-Identifier: MIT
// The quoting engine: turns a name into a form that shows where it begins
// and ends and keeps control characters and undecodable bytes away from the
// terminal. Every message uses style_locale; the others exist for
// completeness and share the same engine.
#pragma once

#include <cstddef>
#include <cstdint>

enum quote_style : int32_t {
  style_literal,       // copied as is
  style_shell,         // as is, or as style_shell_always when the shell would mind
  style_shell_always,  // 'text', an apostrophe written as '\''
  style_c,             // "text" with backslash escapes
  style_escape,        // backslash escapes, no quotes
  style_locale,        // `text' with backslash escapes
  style_clocale,       // "text" with backslash escapes
};

// The style names in value order, ending with a null entry.
inline constexpr const char* quote_style_names[] = {
    "literal", "shell", "shell-always", "c", "escape", "locale", "clocale",
    nullptr,
};

struct quote_settings {
  quote_style style = style_locale;
  // Bytes that get a backslash in front of them in the styles with backslash
  // escapes: byte c is a member when bit c % 32 of word c / 32 is set.
  uint32_t also_escape[8] = {};
};

inline bool in_also_escape(const quote_settings& settings, unsigned char c) {
  return (settings.also_escape[c / 32] >> (c % 32)) & 1;
}

// Length argument meaning "the text ends at its first zero byte".
inline constexpr size_t QUOTE_ZERO_TERMINATED = SIZE_MAX;

// Writes the first `capacity` bytes of the quoted form of text (length bytes,
// or up to its zero byte for QUOTE_ZERO_TERMINATED) to dest, and a zero after
// them when the whole form fits below capacity. Returns the full length of
// the form, zero excluded, so capacity 0 only measures. errno is kept.
size_t quote_into_buffer(char* dest, size_t capacity, const char* text,
                         size_t length, const quote_settings& settings);
