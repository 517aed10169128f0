// SPDX-License-Identifier: MIT
// install -C: whether a destination already is what installing would make
// of it, so that it can be left completely untouched (same inode, times, no
// backup), and make does not see a change that is none.
#pragma once

#include <sys/stat.h>

struct install_settings;

// The destination, last_name in the directory dir_fd, is a regular file of
// one link, not a symbolic link, with the source's exact content and the
// owner, group, mode (with no access control list beyond it) and, with
// with_times, the times that this install would give it. source_status:
// the source as the copy engine examined it. Nothing is reported; any
// doubt is a no.
bool destination_already_installed(const install_settings& settings,
                                   const char* source_name,
                                   const struct stat& source_status,
                                   int dir_fd, const char* last_name,
                                   bool with_times);

// With -s: the stripped, finished copy (staged_name in staged_dir_fd) and
// the destination are the same: content, owner, group, mode (and the
// times, when with_times), the destination with no other link and no
// access control list beyond its mode.
bool stripped_copy_unchanged(int staged_dir_fd, const char* staged_name,
                             int dir_fd, const char* last_name,
                             bool with_times);
