// The words of the command line and the parser's place in them, shared by
// every routine of the grammar and the primaries. One pass, left to right:
// arg_pos never moves back.
#pragma once

#include <string_view>

extern char** arg_vector;  // entry 0 is the program name, then a null entry
extern int arg_count;      // entries, the program name included
extern int arg_pos;        // the current word

// Moves to the next word; with must_follow, a missing next word is a
// "missing argument" failure.
void step(bool must_follow);

inline bool word_exists(int pos) { return pos < arg_count; }

inline bool word_is(int pos, std::string_view word) {
  return pos < arg_count && arg_vector[pos] == word;
}

// Whether at least n words remain, the current one included.
inline bool words_remain(int n) { return arg_count - arg_pos >= n; }
