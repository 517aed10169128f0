// SPDX-License-Identifier: MIT
// One entry of a copy, inside the engine: the call that copy makes for its
// operands and the directory walk for every member (in copy.cc), its
// working state, and the making of the destination object once the way is
// clear (here): a directory (then filled), a symbolic or hard link to the
// source, a copy of a regular file, a fifo or device node, or a copy of a
// symbolic link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

struct copy_options;
struct ancestor_link;

// One entry of a copy, at the top or inside a copied directory:
// parent_device is the device of the source directory holding it (0 at the
// top), enclosing_dirs the source directories being copied above it,
// innermost first. dest_absent: the destination is known not to exist.
// The flags and the result are copy's.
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

// The working state of one copy_one_entry call that creation reads and
// updates.
struct entry_state {
  const char* source_name;
  const char* dest_name;
  const copy_options* options;
  uint64_t parent_device;  // 0 at the top level
  const ancestor_link* enclosing_dirs;
  bool* into_own_subtree;

  struct stat src_status;
  struct stat dst_status;  // meaningful only while the destination existed
  mode_t src_mode;         // loses 07000 when the owner could not be given
  bool dest_absent;
  mode_t target_mode_bits;  // the permission plan
  mode_t withheld_bits;     // kept off until the attribute step

  bool entry_ok = true;       // false when members of a directory failed
  bool keep_metadata = true;  // false: the attribute step is skipped
  bool data_copied = false;   // the data copy already gave the attributes
  // A mode that the attribute step still has to set (saved_dst_mode plus
  // the withheld bits).
  bool fix_mode_at_end = false;
  mode_t saved_dst_mode = 0;
};

enum creation_result {
  CREATION_FAILED,    // reported; the entry fails
  CREATION_DONE,      // the entry goes on to its attributes
  CREATION_FINISHED,  // nothing more to do: the entry succeeded as it is
};

creation_result create_destination_object(entry_state& entry);
