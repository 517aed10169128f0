// Sending the request to the init daemon's control FIFO.
#pragma once

#include "need/service_request.h"

inline constexpr char control_fifo_path[] = "/dev/initctl";

// Opens the control FIFO for writing (waiting while no daemon reads it) and
// writes REQUEST in one piece; false after reporting the failure.
bool send_request(const service_request& request);
