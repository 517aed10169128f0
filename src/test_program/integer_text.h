// SPDX-License-Identifier: MIT
// Integers are compared as text, digit by digit, so that integers of any
// length compare exactly and no conversion can overflow.
//
// The blanks around an integer are the locale's, and the environment's
// locale is set up on first need instead of at start-up: loading a locale's
// files costs about as much as the rest of a run. Only three things here
// can depend on it: those blanks, the quoting or escaping of a word in a
// diagnostic, and the system's error text in a shared diagnostic ("write
// error"). Each goes through this file (the last through
// before_diagnostic), so every result is the one that setting the locale at
// start-up would have given.
#pragma once

#include <cstdint>

#include "support/locale_on_demand.h"

// An integer text: an optional "-", one or more ASCII digits, and possibly
// blanks up to the end of the word.
//
// The integer part of word (after leading blanks and a "+"), or an
// "invalid integer" failure naming the whole word.
const char* check_integer_text(const char* word);

// Negative, zero or positive as a is less than, equal to or greater than b.
// A number ends at its first non-digit after the optional "-".
int compare_integer_texts(const char* a, const char* b);

// Room for the decimal text of any 64-bit unsigned number and a zero.
inline constexpr int number_text_size = 21;

// The decimal text of n, written at the end of buffer; returns its start.
char* number_to_text(uint64_t n, char (&buffer)[number_text_size]);

// isblank in the environment's locale. Space is blank and digits, signs
// and the terminating zero are not in every locale, so those bytes are
// answered without loading it. The tab is not among them: a locale may
// leave it out of the blanks.
bool is_locale_blank(unsigned char c);

// quote_name in the environment's locale.
const char* quote_in_locale(const char* name);

// word as the messages that show it without quotes have it: its awkward
// bytes (controls, a line feed, bytes that are no printable character of
// the environment's locale, the backslash itself) as backslash escapes, so
// that the message stays one line that no terminal acts on. In slot 0, as
// quote_in_locale.
const char* escape_in_locale(const char* word);
