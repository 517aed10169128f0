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

[[nodiscard]]
bool install_to_file(const char* source, const char* destination,
                     const copy_options* options);

// Installs source as directory/LAST, LAST being source's last component.
[[nodiscard]]
bool install_into_directory(const char* source, const char* directory,
                            const copy_options* options);
