// Which request the client sends: chosen by the name it was started under,
// then by an optional switch in the first argument.
#pragma once

#include <string_view>

#include "need/service_request.h"

struct command_line {
  request_code code;
  const char* operand;         // the first argument after the switch, or null
  const char* illegal_switch;  // the offending argument, or null
};

// The part of argument zero after its last '/'.
std::string_view invocation_name(std::string_view argument_zero);

request_code code_for_invocation_name(std::string_view name);

// Reads ARGC and ARGV as main receives them; ARGV[0] may be null.
command_line parse_command_line(int argc, char* const* argv);
