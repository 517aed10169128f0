// SPDX-License-Identifier: MIT
// Sets of files met by one run of the copy engine: the destinations it
// created and the sources it has handled, each entry a file record
// (copy/file_record.h): a name with the inode and device it had.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "copy/hash_table.h"

struct copy_options;
struct file_record;

// The bytes of text, taken as signed chars, folded into 32 bits by a
// rotation of 9 and an addition each; the result reduced modulo n.
size_t name_hash(const char* text, size_t n);

// name_hash of the entry's name, or-ed with the inode, modulo n.
size_t file_set_hash(const file_record* entry, size_t n);

// Store a new set in the options record, or none when no table can be made
// (which switches the check off).
void create_created_files_set(copy_options* options);
void create_seen_sources_set(copy_options* options);

// Whether the set holds (name, status's inode and device): equal keys and
// names that are the same directory entry. False for an absent set.
bool set_contains_file(const hash_table* set, const char* name,
                       const struct stat& status);

// Adds (name, inode, device), taking the name's own lstat when status is
// null (nothing is added when that fails). Nothing for an absent set.
void set_add_file(hash_table* set, const char* name, const struct stat* status);
