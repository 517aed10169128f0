// SPDX-License-Identifier: MIT
// install's command line: the options, read into the settings and the copy
// engine's record, and the operands, checked in a fixed order, since
// scripts rely on which message comes first.
#pragma once

struct copy_options;

// The work that a command line asks for, once it has passed every check.
struct checked_command_line {
  char** operands;  // within the argument vector
  int operand_count;
  const char* target_dir;    // every operand goes into it; null: none
  bool create_leading_dirs;  // -D
};

// Everything that happens before the first file is touched: *options and
// current_settings filled with install's values, then with what the
// command line says, the mode compiled, the owner and group resolved.
// Ends the process after the help or version text (status 0) or after
// reporting a bad command line (status 1); a return means the work begins.
checked_command_line parse_command_line(int argc, char** argv,
                                        copy_options* options);
