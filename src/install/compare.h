// SPDX-License-Identifier: MIT
// install -C: whether a destination already is what installing would make
// of it, so that it can be left completely untouched (same inode, times, no
// backup), and make does not see a change that is none.
#pragma once

#include <sys/stat.h>

// The destination is a regular file of one link, not a symbolic link, with
// the source's exact content and the owner, group and mode (and with -p the
// times, when with_times) that this install would give it. source_status:
// the source as the copy engine examined it. Nothing is reported; any
// doubt is a no.
bool destination_already_installed(const char* source_name,
                                   const struct stat& source_status,
                                   const char* dest_name, bool with_times);

// With -s: the stripped, finished file at dest_name and the old file kept
// aside under kept_name are the same: content, owner, group, mode (and the
// times, when with_times), the old one with no other link.
bool stripped_copy_unchanged(const char* dest_name, const char* kept_name,
                             bool with_times);
