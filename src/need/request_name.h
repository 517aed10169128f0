// Filling the record's name field for the chosen request.
#pragma once

#include "need/command_line.h"
#include "need/service_request.h"

// Stores the operand (need, provide, -r) or creates the listing FIFO and
// stores its path (display-services); false after reporting why not.
bool prepare_request_name(service_request& request, const command_line& line);
