// SPDX-License-Identifier: MIT
// Modes in chmod notation: parse any text, apply every accepted list to a file
// and a directory, and check what the notation promises.
// Input: two bytes of starting mode, then the text (up to its first zero).
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "install/mode_spec.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  fprintf(stderr, "mode_spec property broken: %s for \"%s\"\n", what,
          text.c_str());
  abort();
}

bool is_op(char c) { return c == '=' || c == '+' || c == '-'; }

// The grammar on its own: clause *("," clause); clause = *who 1*action;
// action = op (one of "ugo" / *("rwxXst")).
bool symbolic_is_valid(const char* p) {
  for (;;) {
    while (*p && strchr("ugoa", *p)) ++p;
    if (!is_op(*p)) return false;
    while (is_op(*p)) {
      ++p;
      if (*p && strchr("ugo", *p)) {
        ++p;
      } else {
        while (*p && strchr("rwxXst", *p)) ++p;
      }
    }
    if (*p == '\0') return true;
    if (*p != ',') return false;
    ++p;
  }
}

// -1 when the text is not a number in range, else its value.
long numeric_value(const char* p) {
  long value = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '7') return -1;
    value = value * 8 + (*p - '0');
    if (value > 07777) return -1;
  }
  return value;
}

bool is_octal(char c) { return '0' <= c && c <= '7'; }

// The notation read and applied in one pass, straight from its definition:
// a second opinion on the list that parse and apply go through.
struct reference_result {
  mode_t mode, mentioned;
};

reference_result reference_apply(const char* p, mode_t start,
                                 bool is_directory) {
  uint32_t mode = start & 07777, mentioned = 0;
  auto apply = [&](char op, uint32_t who, uint32_t value, uint32_t named) {
    uint32_t kept_set_id = is_directory ? 06000 & ~named : 0;
    value &= (who ? who : 07777) & ~kept_set_id;
    if (op == '=') {
      uint32_t kept = (who ? ~who : 0) | kept_set_id;
      mentioned |= 07777 & ~kept;
      mode = (mode & kept) | value;
    } else {
      mentioned |= value;
      mode = op == '+' ? mode | value : mode & ~value;
    }
  };
  if (is_octal(*p)) {
    uint32_t value = static_cast<uint32_t>(numeric_value(p));
    apply('=', 07777, value, (value & 06000) | 01777);
    return {mode, mentioned};
  }
  for (;; ++p) {  // one clause per turn; p stops on "," or the end
    uint32_t who = 0;
    for (; !is_op(*p); ++p)
      who |= *p == 'u' ? 04700 : *p == 'g' ? 02070 : *p == 'o' ? 01007 : 07777;
    while (is_op(*p)) {
      char op = *p++;
      uint32_t value = 0;
      if (*p == 'u' || *p == 'g' || *p == 'o') {
        int shift = *p == 'u' ? 6 : *p == 'g' ? 3 : 0;
        uint32_t bits = (mode >> shift) & 7;
        value = (bits & 4 ? 0444 : 0) | (bits & 2 ? 0222 : 0) |
                (bits & 1 ? 0111 : 0);
        apply(op, who, value, who ? who & (07u << shift) : 07u << shift);
        ++p;
        continue;
      }
      uint32_t perm = 0;
      bool exec_if_any = false;
      for (; *p && strchr("rwxXst", *p); ++p) {
        switch (*p) {
          case 'r': perm |= 0444; break;
          case 'w': perm |= 0222; break;
          case 'x': perm |= 0111; break;
          case 's': perm |= 06000; break;
          case 't': perm |= 01000; break;
          default: exec_if_any = true; break;
        }
      }
      value = perm;
      if (exec_if_any && ((mode & 0111) || is_directory)) value |= 0111;
      apply(op, who, value, who ? who & perm : perm);
    }
    if (*p == '\0') return {mode, mentioned};
  }
}

void check_list(const std::string& text, const mode_change_entry* list,
                mode_t start) {
  size_t entries = 0, operators = 0;
  bool only_plus = true, only_minus = true;
  for (const mode_change_entry* e = list; e->kind != CHANGE_END; ++e) {
    ++entries;
    if (!is_op(e->op)) fail("entry with a bad operator", text);
    if (e->kind > CHANGE_COPY_CLASS) fail("entry with a bad kind", text);
    if ((e->who_bits | e->perm_bits | e->mentioned_bits) & ~07777u)
      fail("entry bits beyond 07777", text);
    only_plus &= e->op == '+' && e->kind != CHANGE_COPY_CLASS;
    only_minus &= e->op == '-' && e->kind != CHANGE_COPY_CLASS;
  }
  for (char c : text) operators += is_op(c);
  if (is_octal(text[0]) ? entries != 1 : entries != operators)
    fail("entry count differs from the operator count", text);

  for (bool is_directory : {false, true}) {
    mode_t mentioned = 0;
    mode_t result = apply_mode_changes(start, is_directory, list, &mentioned);
    if (result & ~07777u) fail("result beyond 07777", text);
    if (mentioned & ~07777u) fail("mentioned bits beyond 07777", text);
    if ((result ^ (start & 07777)) & ~mentioned)
      fail("a bit changed that the list does not mention", text);
    reference_result want = reference_apply(text.c_str(), start, is_directory);
    if (result != want.mode || mentioned != want.mentioned)
      fail("result differs from the definition", text);
    if (apply_mode_changes(start, is_directory, list, nullptr) != result)
      fail("result depends on asking for the mentioned bits", text);
    if (only_plus && (start & 07777 & ~result))
      fail("adding removed a bit", text);
    if (only_minus && (result & ~start))
      fail("removing added a bit", text);

    if (is_octal(text[0])) {
      mode_t value = static_cast<mode_t>(numeric_value(text.c_str()));
      // On a file a number sets all 12 bits; on a directory it leaves the
      // set-id bits alone unless it sets them.
      mode_t expected_mentioned =
          is_directory ? (value & 06000) | 01777 : 07777;
      if (mentioned != expected_mentioned)
        fail("number mentions the wrong bits", text);
      mode_t expected = is_directory
          ? (value & mentioned) | (start & 06000 & ~mentioned)
          : value;
      if (result != expected) fail("number applied wrongly", text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Any 16 bits, file-type bits included: only the low 12 may matter.
  mode_t start = static_cast<mode_t>(data[0] | data[1] << 8);
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  text.resize(strlen(text.c_str()));

  mode_change_entry* list = parse_mode_spec(text.c_str());
  bool valid = is_octal(text[0]) ? numeric_value(text.c_str()) >= 0
                                 : symbolic_is_valid(text.c_str());
  if ((list != nullptr) != valid)
    fail(valid ? "valid text rejected" : "invalid text accepted", text);
  if (list) check_list(text, list, start);
  free(list);
  return 0;
}
