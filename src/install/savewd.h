// SPDX-License-Identifier: MIT
// The saved working directory: lets a walk change the working directory one
// component at a time and then come back, so that later relative names are
// resolved from where the run started. When the starting directory can be
// searched but not opened, the directory-changing work is handed to a child
// process and the parent never leaves.
#pragma once

#include <sys/types.h>

enum savewd_state : int {
  SAVEWD_UNSAVED = 0,  // nothing saved; still in the starting directory
  SAVEWD_HELD = 1,     // starting directory open as val.dir_fd, not left yet
  SAVEWD_MOVED = 2,    // as SAVEWD_HELD, but the directory was changed since
  SAVEWD_FORKED = 3,   // "." cannot be opened: a child does the moving work
  SAVEWD_BROKEN = 4,   // saving or restoring failed, val.saved_errno says why
  SAVEWD_DONE = 5,     // finished: changes of directory are not recorded;
                       // val.saved_errno kept from SAVEWD_BROKEN, else 0
};

// Option bits of savewd_chdir.
enum : int {
  SAVEWD_NO_SYMLINKS = 1,  // open first, refusing a symbolic link
  SAVEWD_NEED_OPEN = 2,    // an open refused with EACCES is an error too
  SAVEWD_OPEN_ONLY = 4,    // once opened, stay and work through the descriptor
};

struct savewd {
  savewd_state state;
  union {
    int dir_fd;       // SAVEWD_HELD, SAVEWD_MOVED
    int saved_errno;  // SAVEWD_BROKEN, SAVEWD_DONE
    pid_t child;      // SAVEWD_FORKED: -1 none, 0 in the child, else its id
  } val;
};

void savewd_begin(savewd* wd);

// Saves the starting directory if not yet done. True only in the parent of a
// child just forked to do the work: the caller must not change directory.
bool savewd_save(savewd* wd);

// Changes into dir after saving: 0 on success, -1 with errno set, -2 in the
// parent that has just handed the work to a child. When open_result is given
// it receives the descriptor of dir opened read-only (-1 if the open failed,
// and always after -2) and the open's error number (0 after a successful
// open); the descriptor is then the caller's to close.
int savewd_chdir(savewd* wd, const char* dir, int options,
                 int open_result[2]);

// Returns to the starting directory: 0 when done or not needed, -1 with errno
// set. In the parent of a child, waits for it and returns its exit status
// (1 when a signal killed it and this process survives that signal); in
// the child, ends the process with status and does not return.
int savewd_restore(savewd* wd, int status);

// Releases the saved directory without changing directory.
void savewd_finish(savewd* wd);

// True in the parent while its child does the work: actions are skipped.
bool savewd_is_delegating(const savewd* wd);

// Why saving or restoring failed, also after savewd_finish; else 0.
int savewd_error_number(const savewd* wd);

// What savewd_run_operands does with each name; the walk may change the
// name in place. Returns an exit status.
using savewd_action = int (*)(char* name, savewd* wd, void* context);

// Runs action on each of the count names in order with one record, coming
// back to the starting directory before every relative name that needs it.
// Returns the largest status that any action (or child) returned.
int savewd_run_operands(int count, char** names, savewd_action action,
                        void* context);
