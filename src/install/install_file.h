// SPDX-License-Identifier: MIT
// Installing one file: the engine's copy, then strip, the source's times,
// and the owner, group and mode that the command line asked for
// (install/install_settings.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

struct copy_options;
struct replacement_plan;

// How the engine replaces each destination for these settings: the copy is
// finished before it takes the name, or with -s stripped and finished
// after, the old file kept aside until then.
const replacement_plan* install_replacement_plan();

// Ignores SIGXFSZ, so that a file beyond the size limit is a reported
// failure; strip gets the disposition install was started with.
void report_file_size_limit();

bool install_to_file(const char* source, const char* destination,
                     const copy_options* options);

// Installs source as directory/LAST, LAST being source's last component.
bool install_into_directory(const char* source, const char* directory,
                            const copy_options* options);

bool copy_one_file(const char* source, const char* destination,
                   const copy_options* options);

// Runs the strip program on name and waits for it. False after "strip
// failed" (or a failed fork) was reported: the run then ends, once the old
// file is back.
bool run_strip(const char* name);

// A file that install gives its final state: open on fd, or, where its
// owner may neither read nor write it, only located by fd (path_only).
struct installed_file {
  int fd;
  bool path_only;
};

bool copy_timestamps(const struct stat& source_status,
                     const installed_file& file, const char* name);

bool set_owner_and_mode(const installed_file& file, const char* name);
