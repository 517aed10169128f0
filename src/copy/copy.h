// SPDX-License-Identifier: MIT
// The copy engine's entry: one source name onto one destination name, of
// any type, as the options record says.
#pragma once

#include <sys/stat.h>

#include <cstdint>

struct copy_options;
struct ancestor_link;

// *into_own_subtree is always written: true when copying or moving a
// directory into its own subtree was refused. *rename_done (when given) is
// written in move mode and when only_if_newer skipped the entry. True when
// the entry and everything below it were copied or skipped as asked; false
// after at least one failure was reported.
[[nodiscard]]
bool copy(const char* source_name, const char* dest_name,
          bool dest_known_absent, const copy_options* options,
          bool* into_own_subtree, bool* rename_done);

// One entry of a copy, at the top or inside a copied directory:
// parent_device is the device of the source directory holding it (0 at the
// top), enclosing_dirs the source directories being copied above it,
// innermost first. dest_absent: the destination is known not to exist.
[[nodiscard]]
bool copy_one_entry(const char* source_name, const char* dest_name,
                    bool dest_absent, uint64_t parent_device,
                    const ancestor_link* enclosing_dirs,
                    const copy_options* options, bool top_level,
                    bool* into_own_subtree, bool* rename_done);

// Move mode only: true when the destination must be left alone, because the
// options say never to overwrite or the user said no when asked.
bool abandon_move(const copy_options* x, const char* dest_name,
                  const struct stat& dst_status);

// "SOURCE -> DEST", with " (backup: BACKUP)" when a backup name is given,
// on standard output.
void print_action(const char* source_name, const char* dest_name,
                  const char* backup_name);
