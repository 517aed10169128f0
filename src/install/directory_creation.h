// SPDX-License-Identifier: MIT
// Making directories with their missing ancestors, one component at a time
// relative to the last one made, for -d and for the leading directories of
// -D. The names are changed in place while the walk runs.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct copy_options;
struct savewd;

// The per-operand action of -d: exit status 0 or 1.
int make_directory_operand(char* name, savewd* record, void* options);

// -D: the missing leading directories of destination, then the file.
bool install_to_file_with_parents(const char* source, char* destination,
                                  const copy_options* options);

bool make_directory_path(char* name, savewd* record, mode_t mode,
                         mode_t mentioned, uid_t owner, gid_t group,
                         const copy_options* options);

// Makes one missing ancestor: the full name cut after it, the component
// itself, the maker's context. 0, or -1 with errno set.
using ancestor_maker = int (*)(const char* full_name, const char* component,
                               const void* context);

// The offset of the last component of name, -1 with errno set on failure,
// -2 when this process handed the walk to a child.
ptrdiff_t make_missing_ancestors(char* name, savewd* record,
                                 ancestor_maker maker, const void* context);

int make_one_ancestor(const char* full_name, const char* component,
                      const void* options);

void report_new_directory(const char* name, const copy_options* options);

// 0, or -1 with errno set. creation_mode is null for a directory that
// existed already.
int fix_directory_owner_and_mode(int descriptor, const char* name,
                                 const mode_t* creation_mode, uid_t owner,
                                 gid_t group, mode_t mode, mode_t mentioned);
