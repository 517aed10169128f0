// need, provide, display-services: ask the init daemon for a service,
// announce one, or list them, through its control FIFO.
#include <unistd.h>

#include <cstdio>

#include "need/command_line.h"
#include "need/control_fifo.h"
#include "need/listing_fifo.h"
#include "need/reply_signals.h"
#include "need/request_name.h"
#include "need/service_request.h"

int main(int argc, char** argv) {
  prepare_reply_signals();

  // Zeroed, so that no stray bytes of this process go to the daemon.
  service_request request = {};
  request.pid = getpid();
  request.ppid = getppid();

  const command_line line = parse_command_line(argc, argv);
  if (line.illegal_switch != nullptr) {
    fprintf(stderr, "Illegal switch: \"%s\"\n", line.illegal_switch);
    return 1;
  }
  request.command = line.code;
  if (!prepare_request_name(request, line)) return 1;

  if (!send_request(request)) return 1;

  if (line.code == REQUEST_DISPLAY) return copy_listing(request) ? 0 : 1;
  return receive_reply(line.code);
}
