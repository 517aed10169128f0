// SPDX-License-Identifier: MIT
#include "copy/copy.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "copy/backup_names.h"
#include "copy/copy_options.h"
#include "copy/copy_registry.h"
#include "copy/ending_signals.h"
#include "copy/entry_creation.h"
#include "copy/file_set.h"
#include "copy/permissions.h"
#include "copy/regular_copy.h"
#include "copy/replacement.h"
#include "copy/same_file.h"
#include "copy/staging_area.h"
#include "copy/timestamps.h"
#include "support/alloc.h"
#include "support/diagnostics.h"
#include "support/file_names.h"
#include "support/quote.h"

namespace {

// The operands of the current top-level call: a refusal deep in a tree is
// reported with the names the user gave.
const char* outer_source;
const char* outer_dest;

// One call of copy_one_entry: the state that creation shares, and what only
// the decision steps use.
struct entry_call {
  entry_state e;
  bool top_level;
  bool* rename_done;
  // The copy is staged and takes the destination's name in one step; an
  // existing destination is then left in place until that step.
  bool staged = false;
  owned_name backup_name;
  bool backup_done = false;
  const char* earlier_copy = nullptr;  // owned by the registry
};

// How a step ends: the entry goes on, or the call returns true or false at
// once, or the entry fails and its backup is restored.
enum step_result { STEP_GO_ON, STEP_RETURN_TRUE, STEP_RETURN_FALSE, STEP_FAIL };

bool is_directory(const struct stat& status) { return S_ISDIR(status.st_mode); }

int examine(const char* name, const copy_options* options,
            struct stat* status) {
  return options->follow_links == FOLLOW_NEVER ? lstat(name, status)
                                               : stat(name, status);
}

bool writable_by_effective_user(const char* name) {
  return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0;
}

// The overwrite question on standard error, without a newline; it shows the
// mode when the effective user may not write the destination.
void ask_overwrite(const char* dest_name, const struct stat& dst_status) {
  fflush(stdout);  // the actions printed so far come before the question
  if (!writable_by_effective_user(dest_name))
    fprintf(stderr, "%s: overwrite %s, overriding mode %04lo? ", program_name,
            quote_name(dest_name),
            static_cast<unsigned long>(dst_status.st_mode & 07777));
  else
    fprintf(stderr, "%s: overwrite %s? ", program_name, quote_name(dest_name));
}

// One line from standard input: yes when it starts with "y" or "Y".
bool read_yes_answer() {
  int c = getchar();
  const bool yes = c == 'y' || c == 'Y';
  while (c != '\n' && c != EOF) c = getchar();
  return yes;
}

void note_rename_done(const entry_call& c) {
  if (c.rename_done) *c.rename_done = true;
}

void print_removed(const copy_options* options, const char* name) {
  if (options->print_actions) printf("removed %s\n", quote_name(name));
}

step_result cannot_stat(const char* name) {
  emit_diagnostic(0, errno, "cannot stat %s", quote_name(name));
  return STEP_RETURN_FALSE;
}

// Only a copy of data can be staged: links, directories and special files
// are made in place.
bool copied_through_staging(const entry_state& e) {
  const copy_options* o = e.options;
  if (!o->staged_replacement || o->move_mode || o->hard_link ||
      o->symbolic_link)
    return false;
  const mode_t type = e.src_status.st_mode & S_IFMT;
  return type == S_IFREG ||
         (o->copy_specials_as_regular && type != S_IFLNK && type != S_IFDIR);
}

step_result examine_source(entry_call& c) {
  entry_state& e = c.e;
  if (examine(e.source_name, e.options, &e.src_status) != 0)
    return cannot_stat(e.source_name);
  e.src_mode = e.src_status.st_mode;
  if (is_directory(e.src_status) && !e.options->descend_directories) {
    emit_diagnostic(0, 0, "omitting directory %s", quote_name(e.source_name));
    return STEP_RETURN_FALSE;
  }
  if (c.top_level) {
    hash_table* seen = e.options->seen_sources;
    if (!is_directory(e.src_status) &&
        e.options->backup_type == disabled_backups &&
        set_contains_file(seen, e.source_name, e.src_status)) {
      emit_diagnostic(0, 0, "warning: source file %s specified more than once",
                      quote_name(e.source_name));
      return STEP_RETURN_TRUE;
    }
    set_add_file(seen, e.source_name, &e.src_status);
  }
  c.staged = copied_through_staging(e);
  return STEP_GO_ON;
}

// "." and "..", alone or with trailing slashes.
bool names_dot_or_dot_dot(const char* name) {
  const char* last = final_component(name);
  const size_t length = component_length(last);
  return (length == 1 && last[0] == '.') ||
         (length == 2 && last[0] == '.' && last[1] == '.');
}

// The existing destination, as examined so far, goes to its backup name
// before the copy is made (or as a staged copy takes its name).
bool backs_up_destination(const entry_call& c) {
  const copy_options* o = c.e.options;
  return o->backup_type != disabled_backups &&
         !names_dot_or_dot_dot(c.e.source_name) &&
         (o->move_mode || !is_directory(c.e.dst_status));
}

// The existing destination will be moved away or removed before the copy
// is made (or replaced by a staged one), whatever it leads to.
bool replaced_whole(const entry_call& c) {
  return c.staged || c.e.options->remove_dest_first || backs_up_destination(c);
}

// Leaves dest_absent set when there is no destination. A symbolic link that
// leads nowhere counts as an existing entry where it is to be moved away or
// removed like any other, since creating the copy beside it would fail;
// elsewhere it is what the copy would be written through, and it is taken
// for the missing file it names.
step_result examine_destination(entry_call& c) {
  entry_state& e = c.e;
  if (e.dest_absent) return STEP_GO_ON;
  // The entry itself first: a missing destination, the common case, costs
  // one call, and a link that leads nowhere is still an entry to replace.
  if (lstat(e.dest_name, &e.dst_status) != 0) {
    if (errno != ENOENT) return cannot_stat(e.dest_name);
    e.dest_absent = true;
    return STEP_GO_ON;
  }
  if (e.options->follow_links == FOLLOW_NEVER || !S_ISLNK(e.dst_status.st_mode))
    return STEP_GO_ON;
  struct stat followed;
  if (stat(e.dest_name, &followed) == 0)
    e.dst_status = followed;
  else if (errno != ENOENT)
    return cannot_stat(e.dest_name);
  else if (!replaced_whole(c))
    e.dest_absent = true;
  return STEP_GO_ON;
}

// Same file, move-mode shortcuts and the overwrite question.
step_result decide_about_destination(entry_call& c) {
  entry_state& e = c.e;
  const copy_options* o = e.options;
  bool done_already, remove_source;
  if (!may_copy_onto(e.source_name, e.src_status, e.dest_name, e.dst_status, o,
                     &done_already, &remove_source)) {
    emit_diagnostic(0, 0, "%s and %s are the same file",
                    quote_name_in_slot(0, e.source_name),
                    quote_name_in_slot(1, e.dest_name));
    return STEP_RETURN_FALSE;
  }
  if (o->move_mode) {
    if (abandon_move(o, e.dest_name, e.dst_status)) {
      note_rename_done(c);
      return STEP_RETURN_TRUE;
    }
    // A second hard link of the destination is not moved but dropped.
    // Unlinking refuses a directory, which is never such a link.
    if (remove_source) {
      if (unlink(e.source_name) != 0) {
        emit_diagnostic(0, errno, "cannot remove %s",
                        quote_name(e.source_name));
        return STEP_RETURN_FALSE;
      }
      note_rename_done(c);
      print_removed(o, e.source_name);
      return STEP_RETURN_TRUE;
    }
  } else if (!is_directory(e.src_status)) {
    if (o->overwrite_mode == OVERWRITE_NEVER) return STEP_RETURN_TRUE;
    if (o->overwrite_mode == OVERWRITE_ASK) {
      ask_overwrite(e.dest_name, e.dst_status);
      if (!read_yes_answer()) return STEP_RETURN_TRUE;
    }
  }
  return done_already ? STEP_RETURN_TRUE : STEP_GO_ON;
}

// The combinations of types that cannot be copied, this run's own files,
// and a destination that is new enough already.
step_result check_destination_kind(entry_call& c) {
  entry_state& e = c.e;
  const copy_options* o = e.options;
  const bool types_must_match =
      !o->move_mode || o->backup_type == disabled_backups;
  if (!is_directory(e.dst_status)) {
    if (is_directory(e.src_status) && types_must_match) {
      emit_diagnostic(0, 0,
                      "cannot overwrite non-directory %s with directory %s",
                      quote_name_in_slot(0, e.dest_name),
                      quote_name_in_slot(1, e.source_name));
      return STEP_RETURN_FALSE;
    }
    if (c.top_level && o->backup_type != numbered_backups &&
        set_contains_file(o->created_files, e.dest_name, e.dst_status)) {
      emit_diagnostic(0, 0, "will not overwrite just-created %s with %s",
                      quote_name_in_slot(0, e.dest_name),
                      quote_name_in_slot(1, e.source_name));
      return STEP_RETURN_FALSE;
    }
  }
  if (!is_directory(e.src_status)) {
    if (is_directory(e.dst_status) && types_must_match) {
      emit_diagnostic(0, 0, "cannot overwrite directory %s with non-directory",
                      quote_name(e.dest_name));
      return STEP_RETURN_FALSE;
    }
    if (o->only_if_newer) {
      const bool truncate =
          o->keep_times &&
          (!o->move_mode || e.src_status.st_dev != e.dst_status.st_dev);
      if (compare_times_at_resolution(e.dest_name, e.dst_status, e.src_status,
                                      truncate ? TRUNCATE_SOURCE_TIMES : 0) >=
          0) {
        note_rename_done(c);
        return STEP_RETURN_TRUE;
      }
    }
  }
  return STEP_GO_ON;
}

// A numbered backup never replaces an existing file, where the file system
// can refuse that.
int rename_to_backup(const char* dest_name, const char* backup_name,
                     bool numbered) {
  if (numbered) {
    if (renameat2(AT_FDCWD, dest_name, AT_FDCWD, backup_name,
                  RENAME_NOREPLACE) == 0)
      return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
  }
  return rename(dest_name, backup_name);
}

// The backup would replace the source itself: its own entry, under any
// spelling, or (where links are followed) an entry that its chain of
// symbolic links passes through. Another hard link of the source is no
// loss: the rename leaves the source's own entry alone.
bool backup_destroys_source(const entry_state& e, const char* backup_name) {
  if (strcmp(backup_name, e.source_name) == 0) return true;
  if (e.options->follow_links != FOLLOW_NEVER)
    return link_chain_reaches(e.source_name, backup_name);
  struct stat backup_status;
  return lstat(backup_name, &backup_status) == 0 &&
         same_directory_entry(e.source_name, backup_name);
}

// The name for the backup, unless it would destroy the source.
step_result choose_backup_name(entry_call& c, owned_name* name) {
  entry_state& e = c.e;
  const copy_options* o = e.options;
  name->reset(make_backup_name(e.dest_name, o->backup_type));
  if (!backup_destroys_source(e, name->get())) return STEP_GO_ON;
  emit_diagnostic(0, 0,
                  o->move_mode
                      ? "backing up %s would destroy source;  %s not moved"
                      : "backing up %s would destroy source;  %s not copied",
                  quote_name_in_slot(0, e.dest_name),
                  quote_name_in_slot(1, e.source_name));
  return STEP_RETURN_FALSE;
}

step_result make_backup(entry_call& c) {
  entry_state& e = c.e;
  const copy_options* o = e.options;
  owned_name name;
  const step_result chosen = choose_backup_name(c, &name);
  // A staged copy makes its backup as it takes the name.
  if (chosen != STEP_GO_ON || c.staged) {
    c.backup_name = std::move(name);
    return chosen;
  }
  const bool numbered =
      backup_never_replaces(o->backup_type, name.get(), e.dest_name);
  if (rename_to_backup(e.dest_name, name.get(), numbered) == 0) {
    c.backup_done = true;
    c.backup_name = std::move(name);
  } else if (errno != ENOENT) {  // ENOENT: it vanished, nothing to keep
    emit_diagnostic(0, errno, "cannot backup %s", quote_name(e.dest_name));
    return STEP_RETURN_FALSE;
  }
  e.dest_absent = true;
  return STEP_GO_ON;
}

// Backup or removal of the old destination.
step_result clear_destination(entry_call& c) {
  entry_state& e = c.e;
  const copy_options* o = e.options;
  if (backs_up_destination(c)) return make_backup(c);
  // A staged copy replaces the old file as it takes the name.
  if (is_directory(e.dst_status) || c.staged) return STEP_GO_ON;
  if (o->remove_dest_first ||
      (o->keep_hard_links && e.dst_status.st_nlink > 1) ||
      (!o->move_mode && o->follow_links == FOLLOW_NEVER &&
       S_ISLNK(e.src_status.st_mode))) {
    if (unlink(e.dest_name) != 0 && errno != ENOENT) {
      emit_diagnostic(0, errno, "cannot remove %s", quote_name(e.dest_name));
      return STEP_RETURN_FALSE;
    }
    e.dest_absent = true;
    print_removed(o, e.dest_name);
  }
  return STEP_GO_ON;
}

step_result handle_existing_destination(entry_call& c) {
  step_result r = decide_about_destination(c);
  if (r == STEP_GO_ON) r = check_destination_kind(c);
  if (r == STEP_GO_ON) r = clear_destination(c);
  return r;
}

const char* printed_backup_name(const entry_call& c) {
  return c.backup_done ? c.backup_name.get() : nullptr;
}

// A source inode copied before in this run becomes a hard link to that
// copy; a directory met again is the copy's own subtree or a second way in.
step_result consult_registry(entry_call& c) {
  entry_state& e = c.e;
  const copy_options* o = e.options;
  const struct stat& s = e.src_status;
  if (o->move_mode && s.st_nlink == 1) {
    c.earlier_copy = registry_lookup(s.st_ino, s.st_dev);
  } else if ((o->keep_hard_links &&
              (s.st_nlink > 1 ||
               (c.top_level && o->follow_links == FOLLOW_ARGUMENTS) ||
               o->follow_links == FOLLOW_ALWAYS)) ||
             (o->descend_directories && is_directory(s))) {
    c.earlier_copy = registry_record(e.dest_name, s.st_ino, s.st_dev);
  }
  if (!c.earlier_copy) return STEP_GO_ON;

  if (is_directory(s)) {
    if (same_directory_entry(e.source_name, c.earlier_copy)) {
      emit_diagnostic(0, 0, "cannot copy a directory, %s, into itself, %s",
                      quote_name_in_slot(0, outer_source),
                      quote_name_in_slot(1, outer_dest));
      *e.into_own_subtree = true;
      return STEP_FAIL;
    }
    // Reached again through a followed link: copied once more. The entry
    // stays with its first copy, which a failure here must not drop.
    if (o->follow_links == FOLLOW_ALWAYS) return STEP_GO_ON;
    emit_diagnostic(0, 0, "will not create hard link %s to directory %s",
                    quote_name_in_slot(0, e.dest_name),
                    quote_name_in_slot(1, c.earlier_copy));
    return STEP_FAIL;
  }

  if (link(c.earlier_copy, e.dest_name) != 0) {
    if (errno == EEXIST) {
      if (unlink(e.dest_name) != 0) {
        emit_diagnostic(0, errno, "cannot remove %s", quote_name(e.dest_name));
        return STEP_FAIL;
      }
      print_removed(o, e.dest_name);
      if (link(c.earlier_copy, e.dest_name) == 0) return STEP_RETURN_TRUE;
    }
    emit_diagnostic(0, errno, "cannot create hard link %s to %s",
                    quote_name_in_slot(0, e.dest_name),
                    quote_name_in_slot(1, c.earlier_copy));
    return STEP_FAIL;
  }
  return STEP_RETURN_TRUE;
}

// The old destination back from its backup name, when it was moved there.
void restore_backup(entry_call& c) {
  entry_state& e = c.e;
  if (!c.backup_done) return;
  c.backup_done = false;
  if (rename(c.backup_name.get(), e.dest_name) != 0)
    emit_diagnostic(0, errno, "cannot un-backup %s", quote_name(e.dest_name));
  else if (e.options->print_actions)
    printf("%s -> %s (unbackup)\n", quote_name_in_slot(0, c.backup_name.get()),
           quote_name_in_slot(1, e.dest_name));
}

// Move mode: a rename when both names are on one file system; otherwise
// the old destination goes and the source is copied.
step_result move_by_rename(entry_call& c) {
  entry_state& e = c.e;
  const copy_options* o = e.options;
  if (rename(e.source_name, e.dest_name) == 0) {
    if (o->print_actions && is_directory(e.src_status))
      print_action(e.source_name, e.dest_name, printed_backup_name(c));
    note_rename_done(c);
    if (c.top_level) set_add_file(o->created_files, e.dest_name, &e.src_status);
    return STEP_RETURN_TRUE;
  }
  if (errno == EINVAL) {
    emit_diagnostic(0, 0, "cannot move %s to a subdirectory of itself, %s",
                    quote_name_in_slot(0, outer_source),
                    quote_name_in_slot(1, outer_dest));
    *e.into_own_subtree = true;
    return STEP_RETURN_TRUE;
  }
  if (errno != EXDEV) {
    emit_diagnostic(0, errno, "cannot move %s to %s",
                    quote_name_in_slot(0, e.source_name),
                    quote_name_in_slot(1, e.dest_name));
    registry_forget(e.src_status.st_ino, e.src_status.st_dev);
    // The name is not left empty: the old file comes back.
    restore_backup(c);
    return STEP_RETURN_FALSE;
  }
  // remove() takes an empty directory as well as any other entry.
  if (remove(e.dest_name) != 0 && errno != ENOENT) {
    emit_diagnostic(0, errno,
                    "inter-device move failed: %s to %s; unable to remove "
                    "target",
                    quote_name_in_slot(0, e.source_name),
                    quote_name_in_slot(1, e.dest_name));
    registry_forget(e.src_status.st_ino, e.src_status.st_dev);
    restore_backup(c);
    return STEP_RETURN_FALSE;
  }
  e.dest_absent = true;
  return STEP_GO_ON;
}

// What the copy's permission bits will be, and which of them stay off
// until the copy is complete: group and others are kept out while the
// owner is not yet the source's, and a directory is not writable by them
// while it is filled.
void plan_permissions(entry_state& e) {
  const copy_options* o = e.options;
  e.target_mode_bits = (o->use_fixed_mode ? o->fixed_mode : e.src_mode) & 07777;
  if (o->keep_owner)
    e.withheld_bits = e.target_mode_bits & 077;
  else if (is_directory(e.src_status))
    e.withheld_bits = e.target_mode_bits & 022;
  else
    e.withheld_bits = 0;
}

// The withheld bits that the file-creation mask lets through, when the
// copy lacks some of them; false after a failure was reported.
[[nodiscard]]
bool plan_final_mode_change(entry_state& e, mode_t* withheld) {
  *withheld = e.withheld_bits;
  if (*withheld == 0) return true;
  *withheld &= ~current_umask();
  if (*withheld == 0 || e.fix_mode_at_end) return true;
  if (e.dest_absent && lstat(e.dest_name, &e.dst_status) != 0) {
    emit_diagnostic(0, errno, "cannot stat %s", quote_name(e.dest_name));
    return false;
  }
  e.saved_dst_mode = e.dst_status.st_mode;
  if ((*withheld & ~e.saved_dst_mode) != 0) e.fix_mode_at_end = true;
  return true;
}

// Times, owner and permissions of a copy that is not a regular file (the
// data copy gives those their attributes itself).
[[nodiscard]]
bool set_attributes(entry_state& e) {
  const copy_options* o = e.options;
  if (!e.keep_metadata) return true;
  if (e.data_copied) return e.entry_ok;

  if (o->keep_times) {
    const struct timespec times[2] = {e.src_status.st_atim,
                                      e.src_status.st_mtim};
    if (set_file_times_by_name(e.dest_name, times) != 0) {
      emit_diagnostic(0, errno, "preserving times for %s",
                      quote_name(e.dest_name));
      if (o->attribute_failure_fatal) return false;
    }
  }
  if (o->keep_owner &&
      (e.dest_absent || e.dst_status.st_uid != e.src_status.st_uid ||
       e.dst_status.st_gid != e.src_status.st_gid)) {
    const owner_result given = give_owner(
        o, e.dest_name, -1, e.src_status.st_uid, e.src_status.st_gid);
    if (given == OWNER_FAILED) return false;
    // Set-id bits are not for another's file.
    if (given == OWNER_NOT_GIVEN) e.src_mode &= ~07000;
  }
  if (o->keep_permissions || o->move_mode) {
    if (!copy_permissions_and_acl(e.source_name, -1, e.dest_name, -1,
                                  e.src_mode) &&
        o->attribute_failure_fatal)
      return false;
    return e.entry_ok;
  }
  if (o->use_fixed_mode) {
    if (!apply_mode_as_acl(e.dest_name, -1, o->fixed_mode)) return false;
    return e.entry_ok;
  }

  mode_t withheld;
  if (!plan_final_mode_change(e, &withheld)) return false;
  if (e.fix_mode_at_end &&
      chmod(e.dest_name, (withheld | e.saved_dst_mode) & 07777) != 0) {
    emit_diagnostic(0, errno, "preserving permissions for %s",
                    quote_name(e.dest_name));
    if (o->attribute_failure_fatal) return false;
  }
  return e.entry_ok;
}

// The copy goes into a staged file, which the caller finishes and which
// then takes the destination's name, with the backup, in one step. Nothing
// is printed unless all of that succeeds: the lines claim what happened.
step_result copy_through_staged_file(entry_call& c) {
  entry_state& e = c.e;
  const copy_options* o = e.options;
  replacement_hooks* hooks = o->staged_replacement;
  staging_area* area =
      staging_area_for(e.dest_name, hooks->place != staging_place::BESIDE,
                       hooks->place == staging_place::PRIVATE_ONLY);
  if (!area) {
    emit_diagnostic(0, errno, "cannot create regular file %s",
                    quote_name(e.dest_name));
    return STEP_FAIL;
  }
  if (!e.dest_absent &&
      hooks->already_in_place(e.source_name, e.src_status, area->dir_fd,
                              final_component(e.dest_name)))
    return STEP_RETURN_TRUE;
  plan_permissions(e);
  replacement r(area, e.dest_name);
  if (!copy_regular_file(e.source_name, e.dest_name, o, e.src_mode & 0777,
                         e.withheld_bits, &e.dest_absent, e.src_status, &r))
    return STEP_FAIL;
  bool dropped;
  {
    // From here a signal waits until the name has moved and what it
    // replaced is gone.
    held_signals hold;
    if (!r.name_staged_file() || !hooks->finish(r.staged())) return STEP_FAIL;
    if (!e.dest_absent && hooks->same_as_destination(r.staged()))
      return STEP_RETURN_TRUE;
    const backup_type backup =
        c.backup_name ? o->backup_type : disabled_backups;
    if (!r.take_name(e.dest_absent ? nullptr : &e.dst_status, backup,
                     std::move(c.backup_name)))
      return STEP_FAIL;
    dropped = r.drop_replaced();
  }
  if (o->print_actions) {
    if (r.replaced_old_file()) print_removed(o, e.dest_name);
    print_action(e.source_name, e.dest_name, r.backup_made());
  }
  if (c.top_level)
    set_add_file(o->created_files, e.dest_name, &r.staged().status);
  return dropped ? STEP_RETURN_TRUE : STEP_RETURN_FALSE;
}

// A failed entry: its source is no longer taken for copied, and the old
// destination comes back from its backup. A partly written copy stays
// until then.
[[nodiscard]]
bool fail_entry(entry_call& c) {
  entry_state& e = c.e;
  if (!c.earlier_copy)
    registry_forget(e.src_status.st_ino, e.src_status.st_dev);
  restore_backup(c);
  return false;
}

// STEP_GO_ON is not a result.
[[nodiscard]]
bool result_of(entry_call& c, step_result r) {
  if (r == STEP_FAIL) return fail_entry(c);
  return r == STEP_RETURN_TRUE;
}

[[nodiscard]]
bool run_entry(entry_call& c) {
  entry_state& e = c.e;
  const copy_options* o = e.options;
  step_result r = examine_source(c);
  if (r == STEP_GO_ON) r = examine_destination(c);
  if (r == STEP_GO_ON && !e.dest_absent) r = handle_existing_destination(c);
  if (r != STEP_GO_ON) return result_of(c, r);

  // Printed before any data is copied, so it stays when the copy fails.
  if (o->print_actions && !is_directory(e.src_status) && !c.staged)
    print_action(e.source_name, e.dest_name, printed_backup_name(c));
  r = consult_registry(c);
  if (r == STEP_GO_ON && c.staged) r = copy_through_staged_file(c);
  if (r == STEP_GO_ON && o->move_mode) r = move_by_rename(c);
  if (r != STEP_GO_ON) return result_of(c, r);

  plan_permissions(e);
  switch (create_destination_object(e)) {
    case CREATION_FAILED:
      return fail_entry(c);
    case CREATION_FINISHED:
      return true;
    case CREATION_DONE:
      break;
  }
  if (c.top_level) set_add_file(o->created_files, e.dest_name, nullptr);
  return set_attributes(e);
}

}  // namespace

bool copy(const char* source_name, const char* dest_name,
          bool dest_known_absent, const copy_options* options,
          bool* into_own_subtree, bool* rename_done) {
  COPY_REQUIRE(valid_options(options), "valid_options (options)", "copy");
  outer_source = source_name;
  outer_dest = dest_name;
  return copy_one_entry(source_name, dest_name, dest_known_absent, 0, nullptr,
                        options, true, into_own_subtree, rename_done);
}

bool copy_one_entry(const char* source_name, const char* dest_name,
                    bool dest_absent, uint64_t parent_device,
                    const ancestor_link* enclosing_dirs,
                    const copy_options* options, bool top_level,
                    bool* into_own_subtree, bool* rename_done) {
  if (options->move_mode && rename_done) *rename_done = false;
  *into_own_subtree = false;
  entry_call c{};
  c.e.source_name = source_name;
  c.e.dest_name = dest_name;
  c.e.options = options;
  c.e.parent_device = parent_device;
  c.e.enclosing_dirs = enclosing_dirs;
  c.e.into_own_subtree = into_own_subtree;
  c.e.dest_absent = dest_absent;
  c.top_level = top_level;
  c.rename_done = rename_done;
  return run_entry(c);
}

bool abandon_move(const copy_options* x, const char* dest_name,
                  const struct stat& dst_status) {
  COPY_REQUIRE(x->move_mode, "x->move_mode", "abandon_move");
  if (x->overwrite_mode == OVERWRITE_NEVER) return true;
  const bool ask =
      x->overwrite_mode == OVERWRITE_ASK ||
      (x->overwrite_mode == OVERWRITE_DEFAULT && x->input_is_terminal &&
       !S_ISLNK(dst_status.st_mode) && !writable_by_effective_user(dest_name));
  if (!ask) return false;
  ask_overwrite(dest_name, dst_status);
  return !read_yes_answer();
}

void print_action(const char* source_name, const char* dest_name,
                  const char* backup_name) {
  printf("%s -> %s", quote_name_in_slot(0, source_name),
         quote_name_in_slot(1, dest_name));
  if (backup_name) printf(" (backup: %s)", quote_name(backup_name));
  putchar('\n');
}
