// SPDX-License-Identifier: MIT
#include "need/request.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

bool store_service_name(service_request& request, std::string_view name) {
  if (name.size() > service_name_max_length) return false;
  memset(request.name, 0, sizeof request.name);
  memcpy(request.name, name.data(), name.size());
  return true;
}

namespace {

// The part of argument zero after its last '/'. No substr: its range check
// would pull the C++ runtime's throwing code into the program.
std::string_view invocation_name(std::string_view argument_zero) {
  size_t slash = argument_zero.rfind('/');
  if (slash != std::string_view::npos) argument_zero.remove_prefix(slash + 1);
  return argument_zero;
}

request_code code_for_invocation_name(std::string_view name) {
  if (name == "display-services") return REQUEST_DISPLAY;
  if (name == "need") return REQUEST_NEED;
  if (name == "provide") return REQUEST_PROVIDE;
  return REQUEST_NONE;
}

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

// A name cut to fit could ask the daemon for a different service, so a
// name that does not fit is refused.
bool store_operand(service_request& request, const char* operand) {
  if (store_service_name(request, operand)) return true;
  fprintf(stderr, "Name too long:\tmore than %u bytes\n",
          static_cast<unsigned>(service_name_max_length));
  return false;
}

// The user's word as it may be shown: a printable byte as it is, a
// backslash and any other byte as an escape, so that the word cannot act
// on the terminal or pass for another.
void put_escaped(const char* text, FILE* stream) {
  static constexpr char letters[] = "abtnvfr";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p >= ' ' && *p < 0x7f && *p != '\\') {
      fputc(*p, stream);
    } else if (*p == '\\') {
      fputs("\\\\", stream);
    } else if (*p >= '\a' && *p <= '\r') {
      fputc('\\', stream);
      fputc(letters[*p - '\a'], stream);
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (*p >> 6)),
                            static_cast<char>('0' + ((*p >> 3) & 7)),
                            static_cast<char>('0' + (*p & 7)), '\0'};
      fputs(octal, stream);
    }
  }
}

}  // namespace

command_line parse_command_line(int argc, char* const* argv) {
  command_line result{REQUEST_NONE, nullptr, nullptr};
  if (argc < 1 || argv[0] == nullptr) return result;
  result.code = code_for_invocation_name(invocation_name(argv[0]));
  int next = 1;
  if (argc > next && argv[next][0] == '-') {
    // Only the second character counts, so "-need" means "-n".
    if (!code_for_switch(argv[next][1], result.code)) {
      result.illegal_switch = argv[next];
      return result;
    }
    ++next;
  }
  if (argc > next) result.operand = argv[next];
  return result;
}

bool build_request(service_request& request, int argc, char* const* argv) {
  request.pid = getpid();
  request.ppid = getppid();
  const command_line line = parse_command_line(argc, argv);
  if (line.illegal_switch != nullptr) {
    fputs("Illegal switch: \"", stderr);
    put_escaped(line.illegal_switch, stderr);
    fputs("\"\n", stderr);
    return false;
  }
  request.command = line.code;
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
    case REQUEST_NONE:
      return true;
  }
  return true;
}
