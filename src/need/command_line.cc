/*
 * Turns the arguments into a request code and an operand: the invocation name sets a default code,
 * a leading switch overrides it, and arguments past the operand are ignored.
 */
#include "need/command_line.h"

std::string_view invocation_name(std::string_view argument_zero) {
  size_t slash = argument_zero.rfind('/');
  // For "/sbin/need" the slash is at 5, leaving "need"; a trailing slash leaves an empty view.
  return slash == std::string_view::npos ? argument_zero
                                         : argument_zero.substr(slash + 1);
}

request_code code_for_invocation_name(std::string_view name) {
  if (name == "display-services") return REQUEST_DISPLAY;
  if (name == "need") return REQUEST_NEED;
  if (name == "provide") return REQUEST_PROVIDE;
  return REQUEST_NONE;
}

namespace {

// The code a switch character selects; false for any other character.
bool code_for_switch(char letter, request_code& code) {
  switch (letter) {
    case 'n':
      code = REQUEST_NEED;
      return true;
    case 'd':
      code = REQUEST_DISPLAY;
      return true;
    case 'p':
      code = REQUEST_PROVIDE;
      return true;
    case 'r':
      code = REQUEST_R_SWITCH;
      return true;
    default:
      return false;
  }
}

}  // namespace

command_line parse_command_line(int argc, char* const* argv) {
  command_line result{REQUEST_NONE, nullptr, nullptr};
  // A string_view must not be built from a null pointer.
  if (argc < 1 || argv[0] == nullptr) return result;
  result.code = code_for_invocation_name(invocation_name(argv[0]));
  int next = 1;
  // A lone "-" gets in too: its second character is the terminating null, which selects no code.
  if (argc > next && argv[next][0] == '-') {
    // Only the second character counts, so "-need" means "-n".
    if (!code_for_switch(argv[next][1], result.code)) {
      // The code from the invocation name stays set here, so only this field shows the failure.
      result.illegal_switch = argv[next];
      return result;
    }
    ++next;
  }
  // Points into argv, not to a copy.
  if (argc > next) result.operand = argv[next];
  return result;
}
