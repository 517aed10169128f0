// SPDX-License-Identifier: MIT
// Splitting and joining file names as byte strings, with "/" as the only
// separator. Nothing here touches the file system, and "." and ".." are
// ordinary components.
#pragma once

#include <cstddef>

// Where the last component of name begins, trailing slashes kept; the empty
// string at the end of name when it has no component ("" or all slashes).
const char* final_component(const char* name);
inline char* final_component(char* name) {
  return const_cast<char*>(final_component(static_cast<const char*>(name)));
}

// The length of name without its trailing slashes; an all-slash name keeps
// one of them.
size_t component_length(const char* name);

// The length of the part of name before its last component, without the
// slashes that separate them; an absolute name keeps its leading "/".
size_t directory_part_length(const char* name);

// A new copy of the directory part, or "." when there is none. The caller
// frees it.
char* directory_part(const char* name);

// A new name: directory, one "/" where one is needed, and name without its
// leading slashes. The caller frees it.
char* join_file_names(const char* directory, const char* name);
