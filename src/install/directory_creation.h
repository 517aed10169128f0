// SPDX-License-Identifier: MIT
// Making directories with their missing ancestors, one component at a time
// relative to the last one made, for -d and for the leading directories of
// -D. The names are changed in place while the walk runs.
#pragma once

struct copy_options;
struct savewd;

// The per-operand action of -d: exit status 0 or 1.
int make_directory_operand(char* name, savewd* record, void* options);

// -D: the missing leading directories of destination, then the file.
[[nodiscard]]
bool install_to_file_with_parents(const char* source, char* destination,
                                  const copy_options* options);

