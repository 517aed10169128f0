// SPDX-License-Identifier: MIT
// The one record that tells the copy engine what to do. The caller fills it
// once and passes it by address to every copy; the engine never writes its
// scalar fields.
#pragma once

#include <assert.h>
#include <sys/types.h>

#include <cstdint>

#include "copy/backup_names.h"

struct hash_table;
class replacement_hooks;

// When symbolic links are followed while examining source and destination.
enum link_following : int32_t {
  FOLLOW_NEVER = 2,      // examine the links themselves
  FOLLOW_ARGUMENTS = 3,  // top-level names only; directory members never
  FOLLOW_ALWAYS = 4,
};

// What to do when the destination exists.
enum overwrite_choice : int32_t {
  OVERWRITE_SILENTLY = 1,
  OVERWRITE_NEVER = 2,  // leave it; the entry counts as done
  OVERWRITE_ASK = 3,
  OVERWRITE_DEFAULT = 4,  // silently, except when moving onto a write-protected
                          // file with a terminal on standard input
};

// How holes are made in copies of regular files.
enum sparse_choice : int32_t {
  SPARSE_NEVER = 1,
  SPARSE_AUTO = 2,
  SPARSE_ALWAYS = 3,
};

struct copy_options {
  enum backup_type backup_type;  // numbered_backups at most
  bool copy_specials_as_regular;  // fifos and devices become regular files
  link_following follow_links;
  bool remove_dest_first;
  bool remove_dest_on_open_failure;
  bool hard_link;
  overwrite_choice overwrite_mode;
  bool move_mode;
  // Effective uid 0: every failure to give a copy its owner is reported.
  bool owner_change_privileged;
  bool stay_on_file_system;
  bool keep_owner;
  bool keep_permissions;
  bool keep_times;
  bool keep_hard_links;
  bool attribute_failure_fatal;
  bool descend_directories;
  bool use_fixed_mode;
  mode_t fixed_mode;  // the 12 low bits, used with use_fixed_mode
  sparse_choice sparse_mode;
  bool symbolic_link;
  bool only_if_newer;
  bool print_actions;
  bool input_is_terminal;  // consulted only when prompting in move mode
  // Sets owned by the caller, to which the engine adds; null switches the
  // corresponding check off.
  hash_table* created_files;
  hash_table* seen_sources;
  // Null: an existing destination is moved away or removed before its copy
  // is made, as the fields above say. Otherwise a regular-file copy is
  // staged where no one else can reach it, finished by these hooks, and
  // takes its name in one step (see copy/replacement.h).
  replacement_hooks* staged_replacement;
};

static_assert(sizeof(backup_type) == 4 && sizeof(link_following) == 4 &&
              sizeof(overwrite_choice) == 4 && sizeof(sparse_choice) == 4 &&
              sizeof(mode_t) == 4);

// An assertion report that names the engine and the routine, with the
// expression written out as given, whatever the compiler calls them.
#define COPY_REQUIRE(expression, text, function) \
  ((expression) ? void(0) : __assert_fail(text, "copy", __LINE__, function))

// True for a usable record. A broken one is a programming error of the
// caller and ends the process through an assertion failure.
bool valid_options(const copy_options* co);

// True exactly when the effective user id is 0.
bool running_as_superuser();
