// SPDX-License-Identifier: MIT
// Replacing a destination in one step. The new file is made in a staging
// area (copy/staging_area.h), where no one else can reach it by the
// destination's name, and finished there through its descriptor; only
// then, closed, does it take the name, replacing the old entry at once. A
// backup is made in that same step, so the name never goes missing, never
// shows a partial file, and the backup is the very file that was replaced.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "copy/backup_names.h"
#include "copy/staging_area.h"
#include "support/alloc.h"

// The new file while it is staged.
struct staged_file {
  staging_area* area;
  const char* dest_name;  // borrowed, for messages
  owned_name name;        // in area->fd; null once it has left the area
  int fd = -1;            // open for writing while it is filled
  struct stat status = {};  // the file that is to take the name
};

// Where a caller's copies are staged.
enum class staging_place {
  BESIDE,              // under a hidden name in the destination's directory
  PRIVATE_IF_POSSIBLE, // in a private directory, else beside
  PRIVATE_ONLY,        // in a private directory, or not at all
};

// What the caller of the engine adds to the staged replacement of one
// entry (the options record's staged_replacement).
class replacement_hooks {
 public:
  explicit replacement_hooks(staging_place where) : place(where) {}
  const staging_place place;

  // Whether the existing destination, last_name in dir_fd, already is what
  // the copy would make: it is then left as it is, with nothing copied,
  // backed up or printed.
  virtual bool already_in_place(const char* source_name,
                                const struct stat& source_status, int dir_fd,
                                const char* last_name) = 0;
  // Gives the complete staged copy the rest of its final state through
  // its own descriptor, before it takes the name. It may rewrite the file
  // in the area (staged.fd and staged.status then follow). False after a
  // reported failure.
  [[nodiscard]] virtual bool finish(staged_file& staged) = 0;
  // After finish: whether the finished copy is the existing destination
  // over again, which then stays as it is.
  virtual bool same_as_destination(const staged_file& staged) = 0;

 protected:
  ~replacement_hooks() = default;
};

// One destination being replaced by a staged file.
class replacement {
 public:
  replacement(staging_area* area, const char* dest_name);
  // A staged file that never took the name goes.
  ~replacement();
  replacement(const replacement&) = delete;
  replacement& operator=(const replacement&) = delete;

  // Makes the staged file, open for writing, with permission bits mode.
  // Its descriptor, or -1 with errno set.
  int stage(mode_t mode);
  staged_file& staged() { return staged_; }

  // Once the data is complete, with the signals held: a staged file made
  // without a name gets a hidden one beside the destination. False after a
  // reported failure.
  [[nodiscard]]
  bool name_staged_file();

  // Closes the staged file and gives it the destination's name in one
  // step, with the backup asked for (backup_name chosen for it, or null).
  // examined: the destination as it was found (not followed), or null when
  // there was none. False after a reported failure; the destination and
  // its backups are then as they were.
  [[nodiscard]]
  bool take_name(const struct stat* examined, backup_type backup,
                 owned_name backup_name);

  // After take_name: the replaced old file, where no backup keeps it, and
  // the backup generation that the new backup replaced go, without their
  // set-id bits first, since another link of them would keep those. False
  // after a reported failure, which names what is left.
  [[nodiscard]]
  bool drop_replaced();

  // After take_name: the backup's name, when one was made.
  const char* backup_made() const;
  // After take_name: an old file had the name, and no backup keeps it.
  bool replaced_old_file() const { return replaced_; }

 private:
  [[nodiscard]] bool close_staged();
  [[nodiscard]] bool copy_into_named_file();
  mode_t replaced_mode(int dir_fd, const char* name) const;
  [[nodiscard]] int move_exclusively(int from_dir, const char* from,
                                     int to_dir, const char* to);
  [[nodiscard]] int give_free_name();
  [[nodiscard]] bool replace_plainly();
  [[nodiscard]] bool replace_by_link_aside();
  [[nodiscard]] bool replace_with_backup(backup_type type);
  [[nodiscard]] int reserve_backup_name(backup_type type);
  [[nodiscard]] int release_backup_name();
  [[nodiscard]] bool back_up_by_link(backup_type type);
  void restore_previous_backup(const char* backup_last);
  [[nodiscard]] bool put_directory_back(const char* in_area, int dir_fd,
                                        const char* name);
  [[nodiscard]] bool remove_from_area(owned_name* name, mode_t known_mode);

  staging_area* area_;
  const char* dest_name_;  // borrowed
  const char* last_;       // its last component
  staged_file staged_;
  const struct stat* examined_ = nullptr;  // borrowed
  owned_name backup_name_;
  bool backup_done_ = false;
  bool replaced_ = false;        // an old file lost the name, unbacked
  owned_name old_in_area_;       // the replaced old file
  mode_t old_mode_ = 0;
  owned_name previous_backup_;   // the backup generation that was replaced
  mode_t previous_mode_ = 0;
  owned_name extra_link_;        // a second name the new file kept here
};
