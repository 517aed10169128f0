// SPDX-License-Identifier: MIT
// test: evaluates the expression that its arguments form and reports the
// result as its exit status: 0 true, 1 false, 2 invalid. It has no options
// and writes nothing to standard output.
#include <cstdlib>

#include "support/diagnostics.h"
#include "support/standard_streams.h"
#include "test_program/grammar.h"
#include "test_program/integer_text.h"

int main(int argc, char** argv) {
  program_name = argv[0];
  // The locale waits for its first use (integer_text.h); 1 means "false".
  exit_failure_status = 2;
  before_diagnostic = use_environment_locale;
  atexit(close_standard_streams);

  arg_vector = argv;
  arg_count = argc;
  arg_pos = 1;
  if (arg_count <= 1) return 1;  // an omitted expression is false

  const bool value = eval_by_count(arg_count - 1);
  if (arg_pos != arg_count)
    syntax_failure("extra argument %s", quote_in_locale(arg_vector[arg_pos]));
  return value ? 0 : 1;
}
