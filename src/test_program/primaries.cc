// SPDX-License-Identifier: MIT
#include "test_program/primaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "test_program/grammar.h"
#include "test_program/integer_text.h"

namespace {

// Over the operator and its one operand; the operand is then the word
// just before arg_pos.
void step_over_operand() {
  step(true);
  ++arg_pos;
}

// Stats name through links; false (and time untouched) when that fails.
bool modification_time(const char* name, file_time& time) {
  struct stat st;
  if (stat(name, &st) != 0) return false;
  time = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  return true;
}

// Access for the effective ids; in a set-id process the C library decides
// from the permission bits itself, with the super-user rule.
bool has_access(const char* name, int mode) {
  return euidaccess(name, mode) == 0;
}

bool test_status(char operator_letter, const struct stat& st) {
  switch (operator_letter) {
    case 'a':
    case 'e': return true;
    case 'f': return S_ISREG(st.st_mode);
    case 'd': return S_ISDIR(st.st_mode);
    case 'b': return S_ISBLK(st.st_mode);
    case 'c': return S_ISCHR(st.st_mode);
    case 'p': return S_ISFIFO(st.st_mode);
    case 'S': return S_ISSOCK(st.st_mode);
    case 'u': return (st.st_mode & S_ISUID) != 0;
    case 'g': return (st.st_mode & S_ISGID) != 0;
    case 'k': return (st.st_mode & S_ISVTX) != 0;
    case 's': return st.st_size > 0;
    case 'O': return st.st_uid == geteuid();
    case 'G':  // the effective group only, not the supplementary ones
      return st.st_gid == getegid();
  }
  assert(!"not a file test");
  return false;
}

// operator_letter: the letter of a file-test word ("-f" -> 'f'): one of
// G L O S a b c d e f g h k p r s u w x.
bool test_file(char operator_letter, const char* name) {
  struct stat st;
  switch (operator_letter) {
    case 'r': return has_access(name, R_OK);
    case 'w': return has_access(name, W_OK);
    case 'x': return has_access(name, X_OK);
    case 'h':
    case 'L': return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
  }
  return stat(name, &st) == 0 && test_status(operator_letter, st);
}

// Whether the text (accepted by check_integer_text) names a descriptor
// that is a terminal.
bool is_terminal_descriptor(const char* integer_text) {
  errno = 0;
  const long n = strtol(integer_text, nullptr, 10);
  // Beyond INT_MAX no descriptor can have the number; converting such a
  // value to a descriptor would name an unrelated one.
  return errno != ERANGE && n >= 0 && n <= INT_MAX &&
         isatty(static_cast<int>(n)) != 0;
}

// Both names stat'ed through links (the right one only when the left one
// can be), and the same device and inode.
bool same_file(const char* left, const char* right) {
  struct stat a, b;
  return stat(left, &a) == 0 && stat(right, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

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

int compare_times(const file_time& a, const file_time& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  return static_cast<int>(a.nanoseconds - b.nanoseconds);
}
