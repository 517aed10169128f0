// SPDX-License-Identifier: MIT
// Copying the members of a directory, one copy_one_entry call each, with
// the chain of source directories above them for the cycle check.
#pragma once

#include <sys/stat.h>

#include <cstdint>

struct copy_options;

// One source directory being copied above the current entry; the list lives
// on the stack of the copy_one_entry calls, innermost node first.
struct ancestor_link {
  const ancestor_link* parent;  // the enclosing directory's node, or null
  uint64_t inode;
  uint64_t device;
};

// Whether some node of the list is the source's inode.
bool found_in_enclosing_dirs(const struct stat& src_status,
                             const ancestor_link* enclosing_dirs);

// Every member of source_name copied into dest_name, also after a member
// failed; true when all of them succeeded. enclosing_dirs starts with the
// source directory's own node. Sets *into_own_subtree when a member reports
// a copy into its own subtree.
[[nodiscard]]
bool copy_directory_contents(const char* source_name, const char* dest_name,
                             bool dest_absent, const struct stat& src_status,
                             const ancestor_link* enclosing_dirs,
                             const copy_options* options,
                             bool* into_own_subtree);

// The member names of the directory but "." and "..", in the system's
// order, each with its zero byte, the list ended by an empty name. A new
// block that the caller frees; null with errno set on failure.
char* read_directory_names(const char* directory_name);
