// SPDX-License-Identifier: MIT
// The expression grammar, the parser's place in the words, and how `test`
// ends on an invalid expression. Short command lines and short
// parenthesised groups are read by fixed forms chosen by their word count;
// longer ones by the general grammar, loosest first: "-o", "-a", prefix "!",
// then a primary, a string or a group. Every term is evaluated: "-a" and
// "-o" do not short-circuit, so a bad later term is always reported.
#pragma once

// The words of the command line and the parser's place in them, shared by
// every routine of the grammar and the primaries. One pass, left to right:
// arg_pos never moves back.
extern char** arg_vector;  // entry 0 is the program name, then a null entry
extern int arg_count;      // entries, the program name included
extern int arg_pos;        // the current word

// Evaluates the expression that the words after argv[0] form, as the
// program's main does: returns the exit status, 0 for true and 1 for false
// (also for no words at all), or ends the process with status 2 when the
// words form no valid expression. Groups nest by recursion; where the
// stack could not hold a group's depth, the process ends with "memory
// exhausted" instead of overflowing it.
int run_expression(int argc, char** argv);

// Moves to the next word; with must_follow, a missing next word is a
// "missing argument" failure.
void step(bool must_follow);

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

// "PROGRAM: MESSAGE\n" on standard error, then exit with status 2, which no
// true or false result can be confused with.
[[noreturn]] void syntax_failure(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
