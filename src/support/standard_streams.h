// SPDX-License-Identifier: MIT
// The three standard streams: making sure that what a program wrote really
// reached its destination.
#pragma once

#include <cstdio>

// Closes stream; -1 if anything written to it was lost (errno 0 when the
// loss was an earlier write and the close itself went well), otherwise 0.
int finish_stream(FILE* stream);

// Registered with atexit at start-up: "write error" and an immediate exit
// with exit_failure_status when standard output lost data; a silent one when
// standard error could not be closed.
void close_standard_streams();
