// SPDX-License-Identifier: MIT
// Permission modes in chmod notation ("755", "u=rwx,go=rx"), as -m takes
// them: compiled once into a list of changes, then applied to starting modes.
#pragma once

#include <sys/types.h>

#include <cstdint>

enum change_kind : uint8_t {
  CHANGE_END = 0,          // ends the list
  CHANGE_SET_BITS = 1,     // perm_bits as given
  CHANGE_EXEC_IF_ANY = 2,  // perm_bits, plus execute for an executable or a
                           // directory
  CHANGE_COPY_CLASS = 3,   // perm_bits is the class whose bits are copied
};

struct mode_change_entry {
  char op;  // '=', '+' or '-' ("operator" is taken by the language)
  change_kind kind;
  uint32_t who_bits;        // classes named before the operator; 0: none
  uint32_t perm_bits;
  uint32_t mentioned_bits;  // bits the entry itself names
};

// The list for text, ended by a CHANGE_END entry, or null when text is not
// a valid mode. The caller frees the list.
mode_change_entry* parse_mode_spec(const char* text);

// start changed by every entry of list in turn (12 bits). When mentioned is
// given it receives the bits that the list mentions.
mode_t apply_mode_changes(mode_t start, bool is_directory,
                          const mode_change_entry* list, mode_t* mentioned);
