// SPDX-License-Identifier: MIT
// Whether copying a source onto an existing destination would destroy the
// source: the two names may be one file, spelled differently, linked twice,
// or reached through a symbolic link. Following links needs their targets,
// read here for the copy of a link too.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

struct copy_options;

// Two statuses denote the same file when device and inode number agree.
inline bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// src_status and dst_status were taken following links as follow_links
// says. Both flags are always written: done_already means nothing is left to
// do for the entry; remove_source (move mode only) means the source is a
// second hard link of the destination and goes instead of being moved.
// False: the copy must not go on.
bool may_copy_onto(const char* source_name, const struct stat& src_status,
                   const char* dest_name, const struct stat& dst_status,
                   const copy_options* options, bool* done_already,
                   bool* remove_source);

// Whether name, or a name reached by following its symbolic links one at a
// time (as many as one lookup would follow), is the directory entry
// dest_name. Only names that exist are compared.
bool link_chain_reaches(const char* name, const char* dest_name);

// The link's target, zero-terminated, in a new block that the caller frees;
// null with errno set when it cannot be read. size_hint (the link's size as
// examined) picks the first buffer; a longer target is read again with a
// larger one.
char* read_link_target(const char* name, off_t size_hint);

// True when the two names are the same entry of the same directory. Ends
// the process when a directory part cannot be examined.
bool same_directory_entry(const char* name_a, const char* name_b);
