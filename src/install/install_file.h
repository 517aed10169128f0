// SPDX-License-Identifier: MIT
// Installing one file: the engine's copy, then strip, the source's times,
// and the owner, group and mode that the command line asked for
// (install/install_settings.h), all given to the new file where no one
// else can reach it, before it takes the destination's name.
#pragma once

struct copy_options;

// Ignores SIGXFSZ, so that a file beyond the size limit is a reported
// failure; strip gets the disposition install was started with.
void ignore_file_size_signal();

[[nodiscard]]
bool install_to_file(const char* source, const char* destination,
                     const copy_options* options);

// Installs source as directory/LAST, LAST being source's last component.
[[nodiscard]]
bool install_into_directory(const char* source, const char* directory,
                            const copy_options* options);

// After the last file: the private staging directory goes. False after a
// reported failure.
[[nodiscard]]
bool finish_installing();
