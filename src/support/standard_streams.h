// SPDX-License-Identifier: MIT
// The three standard streams: making sure that what a program wrote really
// reached its destination, and keeping the files a program opens off their
// descriptors, where a later write meant for the stream would land in them.
#pragma once

#include <sys/types.h>

#include <cstdio>

// Closes stream; -1 if anything written to it was lost (errno 0 when the
// loss was an earlier write and the close itself went well), otherwise 0.
int finish_stream(FILE* stream);

// Registered with atexit at start-up: "write error" and an immediate exit
// with exit_failure_status when standard output lost data; a silent one when
// standard error could not be closed.
void close_standard_streams();

// open(name, flags, mode), but never 0, 1 or 2: such a descriptor is moved to
// the lowest free one from 3 up. -1 with errno set on failure.
int open_above_std_fds(const char* name, int flags, mode_t mode = 0);
