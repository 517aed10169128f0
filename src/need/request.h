// SPDX-License-Identifier: MIT
// The request record that the client writes to the init daemon's control
// FIFO, and how the command line chooses and fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum request_code : int32_t {
  REQUEST_NONE = 0,
  REQUEST_NEED = 1,
  REQUEST_R_SWITCH = 2,
  REQUEST_DISPLAY = 3,
  REQUEST_PROVIDE = 4,
};

// 4092 bytes in native byte order, with no header or version field.
inline constexpr size_t service_request_size = 4092;
inline constexpr size_t service_name_size = 4080;
// Room for the text of `name`; the last byte is its terminating zero.
inline constexpr size_t service_name_max_length = service_name_size - 1;

struct service_request {
  int32_t command;
  int32_t pid;
  int32_t ppid;
  char name[service_name_size];
};

// The daemon reads the record at these offsets, on every architecture.
static_assert(sizeof(service_request) == service_request_size);
static_assert(offsetof(service_request, command) == 0);
static_assert(offsetof(service_request, pid) == 4);
static_assert(offsetof(service_request, ppid) == 8);
static_assert(offsetof(service_request, name) == 12);
// One write of this size to a FIFO arrives whole even with many writers.
static_assert(service_request_size <= 4096);

// Copies name with its terminating zero into the record's name field and
// zeroes the rest of it; false, with the field left alone, when name is
// longer than service_name_max_length bytes.
bool store_service_name(service_request& request, std::string_view name);

struct command_line {
  request_code code;
  const char* operand;         // the first argument after the switch, or null
  const char* illegal_switch;  // the offending argument, or null
};

// The request chosen by the name the client was started under, then by an
// optional switch in the first argument. argv[0] may be null.
command_line parse_command_line(int argc, char* const* argv);

// Fills the zeroed request from the command line: code, the client's and its
// parent's process ids, and the name of every request but the listing,
// whose FIFO the exchange makes. False after reporting why nothing may be
// sent.
[[nodiscard]] bool build_request(service_request& request, int argc,
                                 char* const* argv);
