// SPDX-License-Identifier: MIT
#include "test_program/integer_text.h"

#include <cctype>
#include <cerrno>
#include <clocale>

#include "support/quote.h"
#include "test_program/grammar.h"

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_blanks(const char* p) {
  while (is_locale_blank(static_cast<unsigned char>(*p))) ++p;
  return p;
}

const char* skip_zeros(const char* p) {
  while (*p == '0') ++p;
  return p;
}

// Both without sign or leading zeros: the longer run of digits is the
// greater number, and with equal lengths the first differing digit decides.
int compare_magnitudes(const char* a, const char* b) {
  int first_difference = 0;
  for (;; ++a, ++b) {
    const bool a_digit = is_ascii_digit(*a), b_digit = is_ascii_digit(*b);
    if (!a_digit || !b_digit) {
      if (a_digit != b_digit) return a_digit ? 1 : -1;
      return first_difference;
    }
    if (first_difference == 0 && *a != *b) first_difference = *a < *b ? -1 : 1;
  }
}

}  // namespace

const char* check_integer_text(const char* word) {
  const char* p = skip_blanks(word);
  const char* result;
  if (*p == '+') {
    result = ++p;
  } else {
    result = p;
    if (*p == '-') ++p;
  }
  if (!is_ascii_digit(*p))
    syntax_failure("invalid integer %s", quote_in_locale(word));
  while (is_ascii_digit(*p)) ++p;
  p = skip_blanks(p);
  if (*p != '\0') syntax_failure("invalid integer %s", quote_in_locale(word));
  return result;
}

int compare_integer_texts(const char* a, const char* b) {
  bool a_negative = *a == '-', b_negative = *b == '-';
  a = skip_zeros(a + a_negative);
  b = skip_zeros(b + b_negative);
  // A negative zero is zero.
  if (!is_ascii_digit(*a)) a_negative = false;
  if (!is_ascii_digit(*b)) b_negative = false;
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  const int magnitude = compare_magnitudes(a, b);
  return a_negative ? -magnitude : magnitude;
}

char* number_to_text(uint64_t n, char (&buffer)[number_text_size]) {
  char* p = buffer + number_text_size - 1;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return p;
}

bool is_locale_blank(unsigned char c) {
  if (c == ' ') return true;
  if (c == '\0' || c == '+' || c == '-' || (c >= '0' && c <= '9'))
    return false;
  use_environment_locale();
  return isblank(c) != 0;
}

const char* quote_in_locale(const char* name) {
  use_environment_locale();
  return quote_name(name);
}

const char* escape_in_locale(const char* word) {
  use_environment_locale();
  return quote_in_slot_styled(0, style_escape, word);
}
