// SPDX-License-Identifier: MIT
// need, provide, display-services: ask the init daemon for a service,
// announce one, or list them, through its control FIFO.
#include <cstdio>

#include "need/exchange.h"
#include "need/request.h"

namespace {

// Both out of the stack, which a caller may have limited to a few pages.
// Zeroed, so that no stray bytes of this process go to the daemon.
service_request request;
// A message on an unbuffered stream would cost the C library an 8 KiB
// staging area on the stack; every message ends in a line feed, so each
// still goes out whole and at once.
char error_buffer[BUFSIZ];

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stderr, error_buffer, _IOLBF, sizeof error_buffer);
  prepare_reply_signals();

  if (!build_request(request, argc, argv)) return 1;
  const auto code = static_cast<request_code>(request.command);
  if (code == REQUEST_DISPLAY) return list_services(request);
  if (!send_request(request)) return 1;
  return receive_reply(code);
}
