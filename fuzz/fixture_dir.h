// SPDX-License-Identifier: MIT
// A private working directory for a fuzz target whose code looks at files:
// made under $TMPDIR at start-up and entered, so that every relative name
// stays inside it, and removed with what is left in it when the fuzzer
// ends normally.
#pragma once

#include <string>

// The directory's absolute name; ends the process when it cannot be made.
// target names it in messages and in the directory's name.
const std::string& enter_fixture_directory(const char* target);
