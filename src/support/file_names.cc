// SPDX-License-Identifier: MIT
#include "support/file_names.h"

#include <cstring>

#include "support/alloc.h"

// Finds where components begin and end by scanning for "/", and builds new names from those
// positions. The splitting routines return pointers or lengths into the caller's string;
// directory_part and join_file_names allocate.
const char* final_component(const char* name) {
  while (*name == '/') ++name;
  const char* result = name;
  bool after_slash = false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/') {
      after_slash = true;
    } else if (after_slash) {
      // Only a non-slash byte after a slash starts a component, so trailing slashes don't move
      // result: "a//b//" gives "b//".
      result = p;
      after_slash = false;
    }
  }
  return result;
}

size_t component_length(const char* name) {
  size_t length = strlen(name);
  while (length > 1 && name[length - 1] == '/') --length;
  return length;
}

size_t directory_part_length(const char* name) {
  // The loop below stops at this prefix: for "//a" the last component starts at 2 and the length
  // is trimmed to 1.
  size_t prefix = name[0] == '/' ? 1 : 0;
  size_t length = static_cast<size_t>(final_component(name) - name);
  while (length > prefix && name[length - 1] == '/') --length;
  return length;
}

char* directory_part(const char* name) {
  size_t length = directory_part_length(name);
  if (length == 0) return dup_string_or_die(".");
  char* part = static_cast<char*>(alloc_or_die(length + 1));
  memcpy(part, name, length);
  part[length] = '\0';
  return part;
}

char* join_file_names(const char* directory, const char* name) {
  const char* last = final_component(directory);
  size_t last_length = *last == '\0' ? 0 : component_length(last);
  // "dir//" keeps 3 bytes; in "//" last is at the end, so both slashes stay.
  size_t directory_length = static_cast<size_t>(last - directory) + last_length;
  bool needs_separator = last_length != 0 && last[last_length - 1] != '/';

  while (*name == '/') ++name;
  size_t name_length = strlen(name);

  char* joined = static_cast<char*>(
      alloc_or_die(directory_length + needs_separator + name_length + 1));
  char* end = joined;
  memcpy(end, directory, directory_length);
  end += directory_length;
  if (needs_separator) *end++ = '/';
  memcpy(end, name, name_length + 1);
  return joined;
}
