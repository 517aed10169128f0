// SPDX-License-Identifier: MIT
// test: evaluates the expression that its arguments form and reports the
// result as its exit status: 0 true, 1 false, 2 invalid. It has no options
// and writes nothing to standard output.
#include <cstdlib>

#include "support/diagnostics.h"
#include "support/locale_on_demand.h"
#include "support/standard_streams.h"
#include "test_program/grammar.h"

int main(int argc, char** argv) {
  program_name = argv[0];
  // The locale waits for its first use (integer_text.h); 1 means "false".
  exit_failure_status = 2;
  before_diagnostic = use_environment_locale;
  atexit(close_standard_streams);
  return run_expression(argc, argv);
}
