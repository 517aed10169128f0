// SPDX-License-Identifier: MIT
// The exchange with the init daemon: the request goes into its control FIFO,
// and the answer comes back as one of three reply signals or, for the
// listing, through a FIFO of the client's own in /tmp.
#pragma once

#include "need/request.h"

inline constexpr char control_fifo_path[] = "/dev/initctl";

// Blocks SIGUSR1, SIGUSR2 and SIGIO and installs the handler that records
// which of them arrived. They are unblocked only inside the atomic
// suspension, so an answer that comes before the wait stays pending instead
// of being lost.
void prepare_reply_signals();

// Opens the control FIFO for writing (waiting while no daemon reads it) and
// writes request in one piece; false after reporting the failure. Anything
// but a FIFO at that path is refused as a failed open, unwritten.
[[nodiscard]] bool send_request(const service_request& request);

// Waits for the answer to a request of code and returns the exit status it
// means, after printing "Error\n" when a `provide` request failed.
int receive_reply(request_code code);

// Writes a fresh name of the form /tmp/file followed by six letters or
// digits into name (at least 16 bytes), never waiting for the kernel's
// random pool.
void make_listing_fifo_name(char* name);

// The listing request: makes the listing FIFO and names it in request, sends
// request, and copies what the daemon writes into the FIFO to standard
// output, with request as the buffer. Returns the exit status.
int list_services(service_request& request);
