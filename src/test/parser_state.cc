/*
 * Holds the parser's place in the argument words and advances it.
 */
#include "test/parser_state.h"

#include "test/syntax_failure.h"

char** arg_vector = nullptr;
int arg_count = 0;
int arg_pos = 1;

void step(bool must_follow) {
  ++arg_pos;
  if (must_follow && arg_pos >= arg_count) missing_argument_failure();
}
