// Integers are compared as text, digit by digit, so that integers of any
// length compare exactly and no conversion can overflow.
#pragma once

#include <cstdint>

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
