// SPDX-License-Identifier: MIT
// The --version text.
#pragma once

#include <cstdio>

// authors: at least one name, then a null end marker. command may be null.
void print_version_banner(FILE* stream, const char* command,
                          const char* package, const char* version,
                          const char* const* authors);
