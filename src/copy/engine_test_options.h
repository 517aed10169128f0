// SPDX-License-Identifier: MIT
// For the engine's tests only: the options record that each of them starts
// from, and the change that makes a copy keep what it copies. A header, as
// every .cc file of this directory but the tests goes into the engine.
#pragma once

#include "copy/copy_options.h"

// The values of the table that install starts from: an existing destination
// is removed (or backed up) before its copy is made, and the copy gets mode
// 0600. install's own record differs in two fields, which belong to it: it
// makes a failure to give the source's times fatal, and it stages every copy
// through a plan of its own; that record is tested through install.
inline copy_options test_options() {
  copy_options o{};
  o.backup_type = disabled_backups;
  o.copy_specials_as_regular = true;
  o.follow_links = FOLLOW_ALWAYS;
  o.remove_dest_first = true;
  o.remove_dest_on_open_failure = false;
  o.hard_link = false;
  o.overwrite_mode = OVERWRITE_DEFAULT;
  o.move_mode = false;
  o.owner_change_privileged = running_as_superuser();
  o.stay_on_file_system = false;
  o.keep_owner = false;
  o.keep_permissions = false;
  o.keep_times = false;
  o.keep_hard_links = false;
  o.attribute_failure_fatal = false;
  o.descend_directories = false;
  o.use_fixed_mode = true;
  o.fixed_mode = 0600;
  o.sparse_mode = SPARSE_AUTO;
  o.symbolic_link = false;
  o.only_if_newer = false;
  o.print_actions = false;
  o.input_is_terminal = false;
  o.created_files = nullptr;
  o.seen_sources = nullptr;
  o.staged_replacement = nullptr;
  return o;
}

// A copy that keeps files as they are: special files recreated, the
// source's own mode, links below the top copied as links, an existing
// destination written into instead of removed first.
inline void copies_as_they_are(copy_options& o) {
  o.follow_links = FOLLOW_ARGUMENTS;
  o.copy_specials_as_regular = false;
  o.remove_dest_first = false;
  o.use_fixed_mode = false;
}
