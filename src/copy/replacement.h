// SPDX-License-Identifier: MIT
// Replacing a destination in one step. The new file is written where no one
// else can reach it by the destination's name (an unnamed file in the
// destination's directory, or an exclusively made hidden name there),
// finished through its descriptor, and only then takes the name, replacing
// the old entry at once. A backup is made in that same step, so the name
// never goes missing, never shows a partial file, and the backup is the
// very file that was replaced.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <utility>

#include "copy/backup_names.h"
#include "support/alloc.h"

// What the caller of the engine does with a staged copy (the options
// record's staged_replacement).
struct replacement_plan {
  // Gives the copy, open for writing on fd, the rest of its final state
  // before it takes the name; false after a reported failure. With it the
  // engine leaves the copy's permissions to it. Null: nothing more.
  bool (*finish)(int fd, const char* dest_name);
  // Runs once the new file holds the name, the old one kept aside; false
  // after a reported failure, and the old file is put back. Null: nothing.
  bool (*after_taking_name)(const char* dest_name);
  // Whether the existing destination already is what the copy would make:
  // it is then left as it is, with nothing copied, backed up or printed.
  // Null: never.
  bool (*already_in_place)(const char* source_name,
                           const struct stat& src_status, const char* dest_name);
  // After after_taking_name: whether the new file is the old one over
  // again (kept_name holds the old); the old one then comes back, and
  // nothing is printed. Null: never.
  bool (*same_as_kept)(const char* dest_name, const char* kept_name);
};

// The new file while it is written.
struct staged_file {
  int fd = -1;
  owned_name name;  // where it now is; null while it has no name
  struct stat status = {};  // as made, once it is filled
};

// One destination being replaced, and what taking its name kept aside.
struct replacement {
  const char* dest_name;  // borrowed
  bool dest_existed;
  backup_type backup;     // disabled_backups: none
  owned_name backup_name;  // chosen when the destination was examined
  bool keep_old;          // the old file stays aside until drop_kept_files
  staged_file staged;

  bool backup_done = false;
  owned_name old_kept;           // the old file, where no backup holds it
  owned_name previous_backup;    // the backup generation that was replaced

  replacement(const char* dest, bool existed, backup_type type,
              owned_name chosen_backup, bool keep)
      : dest_name(dest),
        dest_existed(existed),
        backup(type),
        backup_name(std::move(chosen_backup)),
        keep_old(keep) {}
  replacement(const replacement&) = delete;
  replacement& operator=(const replacement&) = delete;
  // A staged file that never took the name goes.
  ~replacement();
};

// Opens the staged file beside r's destination, for writing, with
// permission bits mode. Its descriptor, or -1 with errno set.
int stage_file(replacement* r, mode_t mode);

// Closes the staged file and gives it the destination's name in one step,
// with the backup asked for. 0, or -1 after a reported failure; then the
// destination and its backups are as they were.
int take_destination_name(replacement* r);

// After take_destination_name with keep_old: where the old file now is (its
// backup name, or the staged file's hidden one), or null when there was
// none.
const char* kept_old_file(const replacement& r);

// After take_destination_name with keep_old: the old file is back under
// the name (and the replaced backup generation under its own), the new one
// gone. 0, or -1 after a reported failure.
int put_back_old_file(replacement* r);

// After success: what was kept aside for put_back_old_file goes.
void drop_kept_files(replacement* r);

// Holds the signals that would end the process halfway through a
// replacement (SIGHUP, SIGINT, SIGTERM); they take effect once it is done.
// Holds may nest.
class held_signals {
 public:
  held_signals();
  ~held_signals();
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;

 private:
  sigset_t previous_;
};

// In a child about to run another program: the signal mask as it was
// before the outermost hold.
void release_held_signals();
