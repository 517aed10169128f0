#include "need/request_name.h"

#include <cstdio>

#include "need/listing_fifo.h"

namespace {

// A name cut to fit could ask the daemon for a different service, so a
// name that does not fit is refused.
bool store_operand(service_request& request, const char* operand) {
  if (store_service_name(request, operand)) return true;
  fprintf(stderr, "Name too long:\tmore than %u bytes\n",
          static_cast<unsigned>(service_name_max_length));
  return false;
}

}  // namespace

bool prepare_request_name(service_request& request, const command_line& line) {
  switch (line.code) {
    case REQUEST_NEED:
    case REQUEST_PROVIDE:
      if (line.operand == nullptr) {
        fputs("Usage:\tneed|provide programme\n", stderr);
        return false;
      }
      return store_operand(request, line.operand);
    case REQUEST_R_SWITCH:
      return store_operand(request, line.operand ? line.operand : "");
    case REQUEST_DISPLAY:
      return create_listing_fifo(request);
    case REQUEST_NONE:
      return true;
  }
  return true;
}
