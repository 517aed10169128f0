// SPDX-License-Identifier: MIT
// The backup method that the user names: install's words for the methods,
// read from --backup or, without one, from $VERSION_CONTROL. The engine
// names the backups themselves under the method chosen here.
#pragma once

#include "copy/backup_names.h"
#include "install/argmatch.h"

// The method words, null-terminated, and the method of each.
extern const char* const backup_method_names[];
extern const backup_type backup_method_values[];

// The method that method_text names, or $VERSION_CONTROL when it is absent
// or empty, or existing_style_backups when both are. A word naming no
// method is reported with context (or "$VERSION_CONTROL") and the valid
// words, and then failure_hook ends the process.
backup_type select_backup_method(const char* context, const char* method_text,
                                 argument_failure_hook failure_hook);
