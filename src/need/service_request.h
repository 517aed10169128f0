// The request record that the client writes to the init daemon's control
// FIFO: 4092 bytes in native byte order, with no header or version field.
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

// Copies NAME with its terminating zero into the record's name field and
// zeroes the rest of it; false, with the field left alone, when NAME is
// longer than service_name_max_length bytes.
bool store_service_name(service_request& request, std::string_view name);
