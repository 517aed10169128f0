// The words of the command line and the parser's place in them, shared by
// every routine of the grammar and the primaries. One pass, left to right:
// arg_pos never moves back.
#pragma once

extern char** arg_vector;  // entry 0 is the program name, then a null entry
extern int arg_count;      // entries, the program name included
extern int arg_pos;        // the current word

// Moves to the next word; with must_follow, a missing next word is a
// "missing argument" failure.
void step(bool must_follow);

inline bool word_exists(int pos) { return pos < arg_count; }

// Whole-word comparison, written out: a first call of a C library string
// routine costs every process a symbol lookup, and start-up is nearly all
// that a call of test costs.
inline bool same_word(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

inline bool word_is(int pos, const char* word) {
  return pos < arg_count && same_word(arg_vector[pos], word);
}

// Whether at least n words remain, the current one included.
inline bool words_remain(int n) { return arg_count - arg_pos >= n; }
