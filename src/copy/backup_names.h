// SPDX-License-Identifier: MIT
// Backups of files about to be replaced: the methods, and the backup name
// that a file gets under each. The engine names the backups; the caller
// chooses the method, which the options record carries.
#pragma once

#include <cstdint>

enum backup_type : uint32_t {
  disabled_backups = 0,        // no backup
  suffixed_backups = 1,        // NAME followed by backup_suffix
  existing_style_backups = 2,  // numbered if numbered backups exist
  numbered_backups = 3,        // NAME.~N~, N one past the highest
};

// Appended by suffixed backups; "~" until install sets the user's choice.
extern const char* backup_suffix;

// A new backup name for file_name under method (never disabled_backups),
// fitted to the name-length limit of its directory. The numbered methods
// read the directory; nothing on disk changes. The caller frees the name.
char* make_backup_name(const char* file_name, backup_type method);

// A backup under this name must never replace an existing file: every one
// of the numbered method, and one of the existing method that has the
// numbered shape. (A name that the directory's limit cut short loses that
// shape; it is still a numbered backup when the method is numbered.)
bool backup_never_replaces(backup_type method, const char* backup_name,
                           const char* file_name);

// Asks a directory for its name-length limit when a backup name is fitted:
// pathconf, unless a test stands in for it.
extern long (*name_length_query)(const char* directory, int name);
