// SPDX-License-Identifier: MIT
// The copy engine's entry: one source name onto one destination name, of
// any type, as the options record says.
//
// What ships: install gives every file it copies (a regular file, or a
// special file read as data) to the staged replacement (copy/replacement.h,
// copy/staging_area.h), which also makes its backup. Besides that it
// reaches only the examination of both names, the same-file check, the set
// of files it created and the registry's forgetting of a failed source.
// The other paths serve the engine's own tests alone: moves, hard and
// symbolic links, directories and their walk, special files made as such,
// the newer-than check, the overwrite question, the rename-based backup
// and its undoing, and a copy written without staging.
#pragma once

struct copy_options;

// *into_own_subtree is always written: true when copying or moving a
// directory into its own subtree was refused. *rename_done (when given) is
// written in move mode and when only_if_newer skipped the entry. True when
// the entry and everything below it were copied or skipped as asked; false
// after at least one failure was reported.
[[nodiscard]]
bool copy(const char* source_name, const char* dest_name,
          bool dest_known_absent, const copy_options* options,
          bool* into_own_subtree, bool* rename_done);
