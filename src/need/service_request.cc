/*
 * Stores a name padded with zeros to the full field, or refuses it whole.
 */
#include "need/service_request.h"

#include <cstring>

bool store_service_name(service_request& request, std::string_view name) {
  if (name.size() > service_name_max_length) return false;
  memset(request.name, 0, sizeof request.name);
  memcpy(request.name, name.data(), name.size());
  return true;
}
