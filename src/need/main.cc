// need, provide, display-services: ask the init daemon for a service,
// announce one, or list them, through its control FIFO.
#include "need/exchange.h"
#include "need/request.h"

int main(int argc, char** argv) {
  prepare_reply_signals();

  // Zeroed, so that no stray bytes of this process go to the daemon.
  service_request request = {};
  if (!build_request(request, argc, argv)) return 1;
  const auto code = static_cast<request_code>(request.command);
  if (code == REQUEST_DISPLAY) return list_services(request);
  if (!send_request(request)) return 1;
  return receive_reply(code);
}
