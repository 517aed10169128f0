// The command line: pidwalk [ option(s) ].
#pragma once

// Sets the three settings from the arguments, taken from left to right, or
// ends the program: after -h or -v with 0, after a bad option with 1.
void parse_options(int argc, char** argv);

// Ends the program with 1 when the range is empty the wrong way round.
void check_pid_range();
