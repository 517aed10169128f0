// SPDX-License-Identifier: MIT
#include "install/directory_creation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "copy/copy_options.h"
#include "install/install_file.h"
#include "install/install_settings.h"
#include "install/savewd.h"
#include "support/diagnostics.h"
#include "support/quote.h"

namespace {

constexpr mode_t ancestor_mode = 0755;
constexpr mode_t set_id_bits = S_ISUID | S_ISGID;

// -D's messages show the destination without quotes, but a control
// character in it must still not reach the terminal raw: it is escaped as
// in a quoted name. A name of printable characters reads as it is, except
// that a backslash is doubled, so that it cannot pass for an escape.
const char* shown_unquoted(const char* name) {
  return quote_in_slot_styled(0, style_escape, name);
}

void report_new_directory(const char* name, const copy_options* options) {
  if (options->print_actions)
    emit_diagnostic(0, 0, "creating directory %s", quote_name(name));
}

// Makes one missing ancestor, component, which ends full_name as it is cut
// now. 0, or -1 with errno set.
int make_one_ancestor(const char* full_name, const char* component,
                      const copy_options* options) {
  if (mkdir(component, ancestor_mode) != 0) return -1;
  report_new_directory(full_name, options);
  return 0;
}

// Makes (unless it is "..") and enters the component that ends at end,
// cutting name there meanwhile. 0 to go on, else what the walk returns.
// Once the walk has made a directory, *made stays set until "..": below a
// directory of ours no symbolic link is followed.
int enter_component(char* name, char* start, char* end, savewd* record,
                    const copy_options* options, bool* made) {
  *end = '\0';
  int chdir_options = 0;
  int ancestor_errno = 0;
  if (strcmp(start, "..") == 0) {
    *made = false;
  } else if (make_one_ancestor(name, start, options) != 0) {
    ancestor_errno = errno;
  } else {
    *made = true;
    chdir_options |= SAVEWD_NEED_OPEN;
  }
  if (*made) chdir_options |= SAVEWD_NO_SYMLINKS;
  const int result = savewd_chdir(record, start, chdir_options, nullptr);
  // After a failure the name ends at the failing ancestor, for the message.
  if (result != -1) *end = '/';
  if (result != 0 && ancestor_errno != 0 && errno == ENOENT)
    errno = ancestor_errno;
  return result;
}

// The offset of the last component of name, -1 with errno set on failure,
// -2 when this process handed the walk to a child.
ptrdiff_t make_missing_ancestors(char* name, savewd* record,
                                 const copy_options* options) {
  bool made = false;
  char* start = name;
  char* end = nullptr;  // the slash that ends the current component
  for (char* p = name; *p; ++p) {
    if (p[1] == '/') {
      if (*p != '/') end = p + 1;
      continue;
    }
    // A leading "/" belongs to the first component.
    if (*p != '/' || p[1] == '\0' || !end) continue;
    const bool dot = end - start == 1 && *start == '.';
    if (!dot) {
      const int result =
          enter_component(name, start, end, record, options, &made);
      if (result != 0) return result;
    }
    start = p + 1;
  }
  return start - name;
}

// 0, or -1 with errno set. creation_mode is null for a directory that
// existed already.
int fix_directory_owner_and_mode(int descriptor, const char* name,
                                 const mode_t* creation_mode, uid_t owner,
                                 gid_t group, mode_t mode, mode_t mentioned) {
  struct stat status {};
  int result =
      descriptor >= 0 ? fstat(descriptor, &status) : stat(name, &status);
  if (result == 0 && !S_ISDIR(status.st_mode)) {
    errno = ENOTDIR;
    result = -1;
  }
  mode_t possibly_lost = 0;
  if (result == 0 &&
      ((owner != static_cast<uid_t>(-1) && owner != status.st_uid) ||
       (group != static_cast<gid_t>(-1) && group != status.st_gid))) {
    // A directory we have just made is not followed if it became a link.
    result = descriptor >= 0 ? fchown(descriptor, owner, group)
             : creation_mode ? lchown(name, owner, group)
                             : chown(name, owner, group);
    if (result == 0 && (status.st_mode & 0111) != 0)
      possibly_lost = set_id_bits;
  }
  const mode_t current = status.st_mode & 07777;
  if (result == 0 && (((mode ^ current) | possibly_lost) & mentioned) != 0) {
    const mode_t wanted = mode | (current & ~mentioned);
    result = descriptor >= 0 ? fchmod(descriptor, wanted) : chmod(name, wanted);
  }
  if (descriptor >= 0) {
    const int saved = errno;
    const int closed = close(descriptor);
    if (result == 0)
      result = closed;
    else
      errno = saved;
  }
  return result;
}

// What the final directory of an operand is to become, and the mode it is
// made with: another owner's directory is never open to others before it
// is given away; one with set-id or sticky bits is never writable to them
// first.
struct leaf_plan {
  mode_t mode;
  mode_t mentioned;
  uid_t owner;
  gid_t group;
  bool owner_unchanged;
  bool plain;  // no set-id or sticky bits to give
  mode_t creation_mode;
};

leaf_plan plan_leaf(mode_t mode, mode_t mentioned, uid_t owner, gid_t group) {
  leaf_plan plan = {mode, mentioned, owner, group, false, false, mode};
  plan.owner_unchanged =
      owner == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1);
  plan.plain = (mentioned & set_id_bits) == 0 && (mode & S_ISVTX) == 0;
  if (!plan.owner_unchanged)
    plan.creation_mode = mode & S_IRWXU;
  else if (!plan.plain)
    plan.creation_mode = mode & ~(S_IWGRP | S_IWOTH);
  return plan;
}

// What making the final directory left.
struct made_leaf {
  bool created;
  int creation_errno;  // when it was not created
  int open_options;    // for entering it
};

// Makes the final directory. True when that is all it needs: new, and
// made with its final mode.
[[nodiscard]]
bool make_leaf(const char* name, const char* leaf, const leaf_plan& plan,
               const copy_options* options, made_leaf* made) {
  *made = {mkdir(leaf, plan.creation_mode) == 0, 0, SAVEWD_OPEN_ONLY};
  if (!made->created) {
    made->creation_errno = errno;
    return false;
  }
  report_new_directory(name, options);
  if (plan.owner_unchanged && plan.plain) return true;
  made->open_options |= SAVEWD_NO_SYMLINKS;
  if (plan.mode & S_IRUSR) made->open_options |= SAVEWD_NEED_OPEN;
  return false;
}

// Enters the final directory and gives it its owner and mode, through a
// descriptor where one could be had. True when that is done (or handed to
// a child); otherwise *error is the failure to report.
[[nodiscard]]
bool finish_leaf(savewd* record, const char* leaf, const leaf_plan& plan,
                 const made_leaf& made, int* error) {
  int opened[2];
  const int entered_result =
      savewd_chdir(record, leaf, made.open_options, opened);
  if (entered_result == -2) return true;
  const bool entered = entered_result == 0;
  const int chdir_errno = errno;
  const int descriptor = opened[0];

  const bool not_entered_but_searchable =
      !entered && (plan.mode & S_IXUSR) != 0;
  const bool unexpected =
      made.created && (not_entered_but_searchable ||
                       (descriptor < 0 && (plan.mode & S_IRUSR) != 0));
  if (unexpected) {
    if (descriptor >= 0) close(descriptor);
    *error = not_entered_but_searchable ? chdir_errno : opened[1];
    return false;
  }
  if (fix_directory_owner_and_mode(
          descriptor, entered ? "." : leaf,
          made.created ? &plan.creation_mode : nullptr, plan.owner,
          plan.group, plan.mode, plan.mentioned) == 0)
    return true;
  *error = errno;
  return false;
}

// A final directory that could not be made and is not there is reported
// with the reason it could not be made, not with the missing entry that
// follows.
void report_leaf_failure(const char* name, const leaf_plan& plan,
                         const made_leaf& made, int error) {
  if (made.created || (made.creation_errno != ENOENT && error != ENOTDIR &&
                       error != ENOENT)) {
    if (plan.owner_unchanged)
      emit_diagnostic(0, error, "cannot change permissions of %s",
                      quote_name(name));
    else
      emit_diagnostic(0, error, "cannot change owner and permissions of %s",
                      quote_name(name));
    return;
  }
  emit_diagnostic(0, made.creation_errno, "cannot create directory %s",
                  quote_name(name));
}

[[nodiscard]]
bool make_directory_path(char* name, savewd* record, mode_t mode,
                         mode_t mentioned, uid_t owner, gid_t group,
                         const copy_options* options) {
  if (name[0] != '/' && savewd_error_number(record) != 0) {
    emit_diagnostic(0, savewd_error_number(record),
                    "cannot create directory %s", quote_name(name));
    return false;
  }
  const ptrdiff_t offset = make_missing_ancestors(name, record, options);
  if (offset == -2) return true;
  if (offset == -1) {
    emit_diagnostic(0, errno, "cannot create directory %s", quote_name(name));
    return false;
  }
  const char* leaf = name + offset;
  const leaf_plan plan = plan_leaf(mode, mentioned, owner, group);
  made_leaf made;
  if (make_leaf(name, leaf, plan, options, &made)) return true;
  int error;
  if (finish_leaf(record, leaf, plan, made, &error)) return true;
  report_leaf_failure(name, plan, made, error);
  return false;
}

}  // namespace

int make_directory_operand(char* name, savewd* record, void* options) {
  const install_settings& s = current_settings;
  return make_directory_path(name, record, s.directory_mode,
                             s.directory_mode_mentioned, s.target_uid,
                             s.target_gid,
                             static_cast<const copy_options*>(options))
             ? 0
             : 1;
}

bool install_to_file_with_parents(const char* source, char* destination,
                                  const copy_options* options) {
  // With two absolute names the walk may leave us anywhere.
  const bool restore = source[0] != '/' || destination[0] != '/';
  savewd record;
  savewd_begin(&record);
  if (!restore) savewd_finish(&record);

  const bool walk_failed =
      make_missing_ancestors(destination, &record, options) == -1;
  if (walk_failed)
    emit_diagnostic(0, errno, "cannot create directory %s",
                    shown_unquoted(destination));
  if (restore) {
    const int status = savewd_restore(&record, walk_failed ? 1 : 0);
    const int restore_errno = errno;
    savewd_finish(&record);
    if (status > 0) return false;
    if (status < 0 && !walk_failed) {
      emit_diagnostic(0, restore_errno, "cannot create directory %s",
                      shown_unquoted(destination));
      return false;
    }
  }
  return !walk_failed && install_to_file(source, destination, options);
}
