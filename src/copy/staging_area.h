// SPDX-License-Identifier: MIT
// Where a new file is made before it takes its name. The destination's
// directory is held by a descriptor, so that a directory above it renamed
// or replaced meanwhile changes nothing, and the new file is made either
// in a private directory of this process inside it, where no other user
// can reach it, or beside the destination under a hidden name made
// exclusively.
//
// A private directory is named ".install-staging." and six random
// letters, has mode 0700, belongs to our effective user and carries an
// exclusive lock for as long as we use it. A process that ends by a signal
// removes it (and what is staged in it) first; after SIGKILL the next
// process that makes one in that directory removes it, knowing it by its
// name, owner, mode and the lock that no one holds any more.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "copy/ending_signals.h"
#include "support/alloc.h"

struct staging_area {
  // The destination's name before its last component, as given: the
  // directory as the user spells it.
  owned_name prefix;
  int dir_fd = -1;       // the destination's directory
  int private_fd = -1;   // the private directory, or -1
  owned_name private_name;  // its name in the destination's directory
  struct stat private_status = {};
  bool private_tried = false;  // and none could be made
  // A file made here may inherit an access control list from the
  // directory's default one (a private directory has none).
  bool may_inherit_acl = true;
  // Something here could not be removed, and was reported as left: it
  // stays, and with it the private directory.
  bool holds_leftover = false;

  // Where files are staged.
  int fd() const { return private_fd >= 0 ? private_fd : dir_fd; }
};

// The area for dest_name's directory: the one in use when it is for the
// same directory, else made afresh (and the one before released). With
// private_wanted a private directory is made where that can be done;
// without one the area is the directory itself. Null, with errno set, when
// the directory cannot be opened, or (with private_required) no private
// directory can be made there.
staging_area* staging_area_for(const char* dest_name, bool private_wanted,
                               bool private_required);

// The area's private directory goes (it is empty by then), and the area
// is forgotten. False after a reported failure to remove it.
[[nodiscard]]
bool release_staging_area();

// Makes a file for dest_name in the area, open for reading and writing,
// with the permission bits mode: in a private directory under dest_name's
// last component, which strip and its messages then see; beside the
// destination, where unnamed is allowed and the file system has them, as
// an unnamed file (*name null), which leaves nothing behind if the
// process is killed; else under a fresh hidden name. A signal that ends
// the process removes a named one until remove_file_on_signal says
// otherwise.
// Its descriptor, or -1 with errno set.
int create_staged_file(const staging_area& area, const char* dest_name,
                       mode_t mode, bool unnamed, owned_name* name);

// A fresh hidden name for something of dest_name's kept aside in the area:
// "." and the start of the last component, ".", random letters.
owned_name hidden_name_for(const char* dest_name);

// The name of a staged file for messages: the destination's directory as
// its name gave it, the private directory and name.
owned_name staged_path(const staging_area& area, const char* name);
