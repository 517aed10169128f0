// SPDX-License-Identifier: MIT
#include "install/mode_spec.h"

#include <cstdlib>

#include "support/alloc.h"

namespace {

// Compiles a mode text into an array of changes closed by a CHANGE_END entry, and replays such an
// array over a starting mode. The first character picks the octal or the symbolic parser; both
// yield the same entry type, so the replay does not depend on the notation. Entries run in order
// on the result so far, so a copied class or an X sees what earlier entries did. The replay also
// gathers the bits the list touched, including those it only cleared.
constexpr uint32_t all_mode_bits = 07777;
constexpr uint32_t set_id_bits = 06000;
constexpr uint32_t read_bits = 0444, write_bits = 0222, exec_bits = 0111;

bool is_octal_digit(char c) { return '0' <= c && c <= '7'; }
bool is_operator(char c) { return c == '=' || c == '+' || c == '-'; }

// Each class has its special bit too: u set-user-id, g set-group-id, o sticky. So g+s keeps 02070
// & 06000 = 02000, while u+t comes to 0 and changes nothing. Zero marks a character that names no
// class.
uint32_t who_mask(char c) {
  switch (c) {
    case 'u': return 04700;
    case 'g': return 02070;
    case 'o': return 01007;
    case 'a': return 07777;
    default: return 0;
  }
}

uint32_t copy_source_mask(char c) {
  switch (c) {
    case 'u': return 0700;
    case 'g': return 070;
    case 'o': return 07;
    default: return 0;
  }
}

uint32_t perm_mask(char c) {
  switch (c) {
    case 'r': return read_bits;
    case 'w': return write_bits;
    case 'x': return exec_bits;
    case 's': return set_id_bits;
    case 't': return 01000;
    default: return 0;
  }
}

bool is_perm_letter(char c) { return perm_mask(c) != 0 || c == 'X'; }

mode_change_entry make_entry(char op, change_kind kind, uint32_t who,
                             uint32_t perm) {
  return {op, kind, who, perm, who != 0 ? who & perm : perm};
}

mode_change_entry* parse_numeric(const char* text) {
  uint32_t value = 0;
  for (; is_octal_digit(*text); ++text) {
    value = value * 8 + static_cast<uint32_t>(*text - '0');
    // Tested after each digit, so value cannot overflow however long the text is; leading zeros
    // pass.
    if (value > all_mode_bits) return nullptr;
  }
  if (*text != '\0') return nullptr;

  auto* list = static_cast<mode_change_entry*>(
      alloc_or_die(2 * sizeof(mode_change_entry)));
  // A number mentions every permission bit and the sticky bit, but the
  // set-id bits only when it sets them: an existing directory keeps the
  // set-group-id bit that gives new files its group.
  list[0] = {'=', CHANGE_SET_BITS, all_mode_bits, value,
             (value & set_id_bits) | 01777};
  list[1] = {};
  return list;
}

// Each operator yields one entry, so this count plus one for the end entry bounds the array:
// u=rwx,g=u-w has three operators and takes four entries.
size_t count_operators(const char* text) {
  size_t count = 0;
  for (; *text != '\0'; ++text) count += is_operator(*text);
  return count;
}

// Fills list from the clauses of text; false when text breaks the grammar.
bool parse_clauses(const char* text, mode_change_entry* list) {
  for (;;) {
    uint32_t who = 0;
    // The terminator and the comma are no class letters, so an empty text, a clause without an
    // operator and a trailing comma fail here.
    for (; !is_operator(*text); ++text) {
      uint32_t mask = who_mask(*text);
      if (mask == 0) return false;
      who |= mask;
    }
    while (is_operator(*text)) {
      char op = *text++;
      // A copy source is a single letter: in u=go the o is left over and fails the comma test
      // below.
      if (uint32_t source = copy_source_mask(*text); source != 0) {
        ++text;
        *list++ = make_entry(op, CHANGE_COPY_CLASS, who, source);
        continue;
      }
      change_kind kind = CHANGE_SET_BITS;
      uint32_t perm = 0;
      for (; is_perm_letter(*text); ++text) {
        if (*text == 'X') kind = CHANGE_EXEC_IF_ANY;
        perm |= perm_mask(*text);
      }
      *list++ = make_entry(op, kind, who, perm);
    }
    if (*text == '\0') break;
    if (*text != ',') return false;
    ++text;
  }
  *list = {};
  return true;
}

mode_change_entry* parse_symbolic(const char* text) {
  auto* list = static_cast<mode_change_entry*>(alloc_array_or_die(
      1 + count_operators(text), sizeof(mode_change_entry)));
  if (!parse_clauses(text, list)) {
    free(list);
    return nullptr;
  }
  return list;
}

// Every permission present in any class of bits, granted to all classes.
uint32_t spread_to_all_classes(uint32_t bits) {
  return ((bits & read_bits) ? read_bits : 0) |
         ((bits & write_bits) ? write_bits : 0) |
         ((bits & exec_bits) ? exec_bits : 0);
}

}  // namespace

mode_change_entry* parse_mode_spec(const char* text) {
  return is_octal_digit(*text) ? parse_numeric(text) : parse_symbolic(text);
}

mode_t apply_mode_changes(mode_t start, bool is_directory,
                          const mode_change_entry* list, mode_t* mentioned) {
  uint32_t result = start & all_mode_bits;
  uint32_t touched = 0;
  for (const mode_change_entry* e = list; e->kind != CHANGE_END; ++e) {
    // A directory's set-id bits change only where the entry names them.
    uint32_t protected_bits =
        (is_directory ? set_id_bits : 0) & ~e->mentioned_bits;
    uint32_t value = e->perm_bits;
    switch (e->kind) {
      case CHANGE_COPY_CLASS:
        // For u=g on 0750 the group's 050 spreads to 0555, which the who mask below cuts to 0500.
        value = spread_to_all_classes(value & result);
        break;
      case CHANGE_EXEC_IF_ANY:
        if ((result & exec_bits) != 0 || is_directory) value |= exec_bits;
        break;
      default:
        break;
    }
    value &= (e->who_bits != 0 ? e->who_bits : all_mode_bits) & ~protected_bits;

    switch (e->op) {
      case '=': {
        // An = clears whatever it does not keep, so that whole range counts as touched even if
        // nothing is set: u= on a file touches 04700.
        uint32_t kept = (e->who_bits != 0 ? ~e->who_bits : 0) | protected_bits;
        touched |= all_mode_bits & ~kept;
        result = (result & kept) | value;
        break;
      }
      case '+':
        touched |= value;
        result |= value;
        break;
      default:  // '-'
        touched |= value;
        result &= ~value;
        break;
    }
  }
  if (mentioned != nullptr) *mentioned = touched;
  return result;
}
