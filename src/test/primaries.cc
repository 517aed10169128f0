#include "test/primaries.h"

#include <cstring>

#include "test/file_tests.h"
#include "test/file_times.h"
#include "test/integer_text.h"
#include "test/parser_state.h"
#include "test/syntax_failure.h"

namespace {

constexpr const char* integer_operators[] = {"-eq", "-ne", "-lt",
                                             "-le", "-gt", "-ge"};

bool is_integer_operator(const char* op) {
  for (const char* integer_op : integer_operators)
    if (same_word(op, integer_op)) return true;
  return false;
}

bool integer_relation_holds(const char* op, int cmp) {
  if (same_word(op, "-lt")) return cmp < 0;
  if (same_word(op, "-le")) return cmp <= 0;
  if (same_word(op, "-gt")) return cmp > 0;
  if (same_word(op, "-ge")) return cmp >= 0;
  if (same_word(op, "-eq")) return cmp == 0;
  return cmp != 0;  // "-ne"
}

// An operand as an integer text: its length with "-l", else the word itself.
const char* integer_operand(int pos, bool has_l,
                            char (&buffer)[number_text_size]) {
  const char* word = arg_vector[pos];
  return has_l ? number_to_text(strlen(word), buffer)
               : check_integer_text(word);
}

bool newer(const char* left, const char* right) {
  file_time l, r;
  const bool left_exists = modification_time(left, l);
  const bool right_exists = modification_time(right, r);
  return left_exists && (!right_exists || compare_times(l, r) > 0);
}

bool older(const char* left, const char* right) {
  file_time l, r;
  const bool left_exists = modification_time(left, l);
  const bool right_exists = modification_time(right, r);
  return right_exists && (!left_exists || compare_times(l, r) < 0);
}

}  // namespace

void step_over_operand() {
  step(true);
  ++arg_pos;
}

bool eval_unary() {
  const char letter = arg_vector[arg_pos][1];
  // "-N" and "-o" are operator words with no test: false, and nothing is
  // consumed, so the enclosing rules meet the word itself.
  if (letter == 'N' || letter == 'o') return false;
  step_over_operand();
  const char* operand = arg_vector[arg_pos - 1];
  switch (letter) {
    case 'n': return operand[0] != '\0';
    case 'z': return operand[0] == '\0';
    case 't': return is_terminal_descriptor(check_integer_text(operand));
    default: return test_file(letter, operand);
  }
}

bool eval_binary(bool left_has_l) {
  if (left_has_l) step(false);
  const int left = arg_pos, op_pos = left + 1;
  const bool right_has_l = op_pos + 2 < arg_count && word_is(op_pos + 1, "-l");
  if (right_has_l) step(false);
  const int right = right_has_l ? op_pos + 2 : op_pos + 1;
  const char* op = arg_vector[op_pos];

  if (is_integer_operator(op)) {
    char left_buffer[number_text_size], right_buffer[number_text_size];
    const char* l = integer_operand(left, left_has_l, left_buffer);
    const char* r = integer_operand(right, right_has_l, right_buffer);
    const int cmp = compare_integer_texts(l, r);
    arg_pos += 3;
    return integer_relation_holds(op, cmp);
  }
  const bool has_l = left_has_l || right_has_l;
  if (same_word(op, "-nt")) {
    arg_pos += 3;
    if (has_l) syntax_failure("-nt does not accept -l");
    return newer(arg_vector[left], arg_vector[right]);
  }
  if (same_word(op, "-ot")) {
    arg_pos += 3;
    if (has_l) syntax_failure("-ot does not accept -l");
    return older(arg_vector[left], arg_vector[right]);
  }
  if (same_word(op, "-ef")) {
    arg_pos += 3;
    if (has_l) syntax_failure("-ef does not accept -l");
    return same_file(arg_vector[left], arg_vector[right]);
  }
  // "=" and "!=": with "-l" words the words compared are the one at arg_pos
  // and the one two places after it, whatever they are.
  const bool equal = same_word(arg_vector[arg_pos], arg_vector[arg_pos + 2]);
  arg_pos += 3;
  return same_word(op, "=") ? equal : !equal;
}
