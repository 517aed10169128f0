// The private FIFO through which the daemon sends its list of services.
#pragma once

#include "need/service_request.h"

// How many fresh names are tried before giving up when each one is taken.
inline constexpr int listing_fifo_attempts = 100;

// Writes a fresh name of the form /tmp/file followed by six letters or
// digits, from the system's random source, into NAME (at least 16 bytes);
// false with errno set when no random bytes could be had.
bool make_listing_fifo_name(char* name);

// Creates the listing FIFO, mode 0400, under a name that did not exist,
// and stores that name in REQUEST; false after reporting the failure.
bool create_listing_fifo(service_request& request);

// Opens the FIFO named in REQUEST (waiting for the daemon to open its end),
// removes its name, and copies everything read from it to standard output,
// using REQUEST as the buffer; false after reporting a failed open.
bool copy_listing(service_request& request);
