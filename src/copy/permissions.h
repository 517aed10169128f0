// SPDX-License-Identifier: MIT
// A copy's owner and permissions: either the source's mode and access
// control lists travel with it, or a fixed mode is imposed and whatever
// extended list the new file inherited is replaced by the minimal one.
// Both work through an open descriptor when there is one (-1: use the name)
// and fall back to a plain mode change where the file system has no access
// control lists.
#pragma once

#include <sys/types.h>

struct copy_options;

// mode is the source's full mode: a directory's default list is copied too.
// False after the failure was reported.
[[nodiscard]]
bool copy_permissions_and_acl(const char* source_name, int src_fd,
                              const char* dest_name, int dst_fd, mode_t mode);

// The destination's list becomes the minimal one of mode. False after the
// failure was reported.
[[nodiscard]]
bool apply_mode_as_acl(const char* dest_name, int dst_fd, mode_t mode);

// A regular file open on fd gets the 12 permission bits of mode by a plain
// mode change, which every environment sees (a fake-root one records it),
// and, where may_have_acl and the file carries an extended access control
// list (one inherited from its directory's default list), also the minimal
// list of mode. Reports nothing: 0, or -1 with errno set.
int give_mode(int fd, mode_t mode, bool may_have_acl);

// The file open on fd has an access control list that says more than its
// mode (false where the file system has none).
bool has_extended_acl(int fd);

// How giving a copy its owner went. Three outcomes, not two: a copy that
// stays another's goes on, but without the set-id bits of its source.
enum owner_result : int {
  OWNER_FAILED = -1,    // reported, and attribute_failure_fatal is set
  OWNER_NOT_GIVEN = 0,  // may pass: silent when owner_failure_tolerable,
                        // else reported
  OWNER_GIVEN = 1,
};

// Sets owner and group through the descriptor unless it is -1, else
// through the name (following symbolic links).
[[nodiscard]]
owner_result give_owner(const copy_options* options, const char* dest_name,
                        int descriptor, uid_t owner, gid_t group);

// The last error is EPERM or EINVAL, from a process that is not privileged
// to give files away.
bool owner_failure_tolerable(const copy_options* options);

// The process's file-creation mask, read once and cached.
mode_t current_umask();

// Through the descriptor unless it is -1, else through the name (following
// symbolic links). 0, or -1 with errno set.
int change_mode_of(const char* name, int descriptor, mode_t mode);
