// SPDX-License-Identifier: MIT
#include "test_program/grammar.h"

#include <sys/auxv.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.h"
#include "test_program/integer_text.h"
#include "test_program/primaries.h"

char** arg_vector = nullptr;
int arg_count = 0;
int arg_pos = 1;

namespace {

constexpr int syntax_error_status = 2;

constexpr const char* binary_operators[] = {
    "=", "!=", "-nt", "-ot", "-ef", "-eq", "-ne", "-lt", "-le", "-gt", "-ge"};

constexpr char unary_operator_letters[] = "GLNOSabcdefghknoprstuwxz";

// Kept free below each group's check for what may run there before the
// next one: one more level, a primary, loading the locale, a diagnostic and
// the exit. Measured at 3.5 KiB at most, 7.5 KiB in the sanitizer's build;
// twice that leaves room for other versions of the C library.
#ifdef __SANITIZE_ADDRESS__
constexpr uintptr_t stack_reserve = 16 << 10;
#else
constexpr uintptr_t stack_reserve = 8 << 10;
#endif

// Trusted in place of an unlimited (or larger) limit: several times what
// the deepest command line that the kernel accepts needs.
constexpr uint64_t unlimited_stack_size = uint64_t{256} << 20;

uintptr_t lowest_frame = 0;  // 0 until the first group

uintptr_t frame_address() {
  // The machine's frame, also where the sanitizer keeps locals elsewhere.
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

// The limit counts from the stack's top, where the kernel put the program's
// file name, last of all and above the arguments and the environment. The
// stack grows by whole pages, so only the whole pages of the limit count.
uintptr_t lowest_frame_allowed() {
  const auto name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  rlimit limit;
  if (name == nullptr || getrlimit(RLIMIT_STACK, &limit) != 0)
    return UINTPTR_MAX;  // no room known
  const uintptr_t page_mask = getauxval(AT_PAGESZ) - 1;
  const uintptr_t top =
      ((reinterpret_cast<uintptr_t>(name) + strlen(name)) | page_mask) + 1;
  const uint64_t whole_pages = ~uint64_t{page_mask};
  const uint64_t size =
      std::min<uint64_t>(limit.rlim_cur, unlimited_stack_size) & whole_pages;
  if (size <= stack_reserve) return UINTPTR_MAX;  // not even the reserve
  const uint64_t usable = size - stack_reserve;
  return usable < top ? top - static_cast<uintptr_t>(usable) : 1;
}

// A stack overflow would end the process by a signal; a depth that the
// stack cannot hold is exhausted memory like any other. Every level is
// checked: under a small limit the first levels may already be too many.
// Kept out of line, where it does not enlarge the frame that every level
// keeps.
[[gnu::noinline]] void enter_group() {
  if (lowest_frame == 0) lowest_frame = lowest_frame_allowed();
  if (frame_address() < lowest_frame) report_memory_exhausted();
}

bool word_exists(int pos) { return pos < arg_count; }

// Whether at least n words remain, the current one included.
bool words_remain(int n) { return arg_count - arg_pos >= n; }

// Always names the last word of the command line, wherever the word that
// should have followed was missing.
[[noreturn]] void missing_argument_failure() {
  syntax_failure("missing argument after %s",
                 quote_in_locale(arg_vector[arg_count - 1]));
}

bool is_binary_operator(const char* word) {
  for (const char* op : binary_operators)
    if (same_word(op, word)) return true;
  return false;
}

// Only ever asked of two-character words.
bool is_unary_operator(const char* word) {
  if (word[0] != '-' || word[1] == '\0') return false;
  for (const char* letter = unary_operator_letters; *letter != '\0'; ++letter)
    if (*letter == word[1]) return true;
  return false;
}

bool current_is(const char* word) { return word_is(arg_pos, word); }

bool is_dash_and_one_character(const char* word) {
  return word[0] == '-' && word[1] != '\0' && word[2] == '\0';
}

// A two-character word beginning with "-" where a primary stands.
bool eval_operator_word(const char* word) {
  if (!is_unary_operator(word))
    syntax_failure("%s: unary operator expected", escape_in_locale(word));
  return eval_unary();
}

// After "(": the distance to the first ")" among the next four words, or
// else all the words left. It selects the form only.
int group_word_count() {
  int count = 1;
  while (word_exists(arg_pos + count) && !word_is(arg_pos + count, ")")) {
    if (count == 4) return arg_count - arg_pos;
    ++count;
  }
  return count;
}

// The forms chosen by the word count (n >= 1 words at arg_pos), then the
// general grammar, loosest first; groups make them call one another.
bool eval_by_count(int n);
bool eval_one();
bool eval_two();
bool eval_three();
bool eval_expression();
bool eval_or();
bool eval_and();
bool eval_term();

// "(", the words inside read by form, the one for their count, and ")".
bool eval_short_group(bool (*form)()) {
  step(false);
  const bool value = form();
  step(false);
  return value;
}

bool eval_by_count(int n) {
  switch (n) {
    case 1: return eval_one();
    case 2: return eval_two();
    case 3: return eval_three();
    case 4:
      if (current_is("!")) {
        step(true);
        return !eval_three();
      }
      if (current_is("(") && word_is(arg_pos + 3, ")"))
        return eval_short_group(eval_two);
      return eval_expression();
    default: return eval_expression();
  }
}

bool eval_one() {
  const bool value = arg_vector[arg_pos][0] != '\0';
  ++arg_pos;
  return value;
}

bool eval_two() {
  const char* word = arg_vector[arg_pos];
  if (current_is("!")) {
    step(false);
    return !eval_one();
  }
  if (is_dash_and_one_character(word)) return eval_operator_word(word);
  missing_argument_failure();
}

bool eval_three() {
  const char* middle = arg_vector[arg_pos + 1];
  // First, so that "! = !" compares two strings.
  if (is_binary_operator(middle)) return eval_binary(false);
  if (current_is("!")) {
    step(true);
    return !eval_two();
  }
  if (current_is("(") && word_is(arg_pos + 2, ")"))
    return eval_short_group(eval_one);
  if (same_word(middle, "-a") || same_word(middle, "-o"))
    return eval_expression();
  syntax_failure("%s: binary operator expected", escape_in_locale(middle));
}

bool eval_expression() {
  if (!word_exists(arg_pos)) missing_argument_failure();
  return eval_or();
}

bool eval_or() {
  bool value = false;
  for (;;) {
    const bool term = eval_and();
    value = value || term;
    if (!current_is("-o")) return value;
    step(false);
  }
}

bool eval_and() {
  bool value = true;
  for (;;) {
    const bool term = eval_term();
    value = value && term;
    if (!current_is("-a")) return value;
    step(false);
  }
}

bool eval_term() {
  bool invert = false;
  while (current_is("!")) {
    step(true);
    invert = !invert;
  }
  if (!word_exists(arg_pos)) missing_argument_failure();

  const char* word = arg_vector[arg_pos];
  bool value;
  if (same_word(word, "(")) {
    step(true);
    enter_group();
    value = eval_by_count(group_word_count());
    if (!word_exists(arg_pos)) syntax_failure("')' expected");
    if (!current_is(")"))
      syntax_failure("')' expected, found %s",
                     escape_in_locale(arg_vector[arg_pos]));
    step(false);
  } else if (words_remain(4) && same_word(word, "-l") &&
             is_binary_operator(arg_vector[arg_pos + 2])) {
    value = eval_binary(true);
  } else if (words_remain(3) && is_binary_operator(arg_vector[arg_pos + 1])) {
    value = eval_binary(false);
  } else if (is_dash_and_one_character(word)) {
    value = eval_operator_word(word);
  } else {
    value = word[0] != '\0';
    step(false);
  }
  return value != invert;
}

}  // namespace

int run_expression(int argc, char** argv) {
  arg_vector = argv;
  arg_count = argc;
  arg_pos = 1;
  if (arg_count <= 1) return 1;  // an omitted expression is false
  const bool value = eval_by_count(arg_count - 1);
  if (arg_pos != arg_count)
    syntax_failure("extra argument %s", quote_in_locale(arg_vector[arg_pos]));
  return value ? 0 : 1;
}

void step(bool must_follow) {
  ++arg_pos;
  if (must_follow && arg_pos >= arg_count) missing_argument_failure();
}

void syntax_failure(const char* format, ...) {
  // Standard output is left alone: nothing is ever written there.
  va_list values;
  va_start(values, format);
  write_diagnostic_v(0, format, values);
  va_end(values);
  exit(syntax_error_status);
}
