// SPDX-License-Identifier: MIT
// need's command line and the request record built from it, from any
// argument vector and any name it is started under: the code, the name
// field and the messages must be the ones the words ask for. Nothing is
// sent: the exchange with the daemon starts after this.
// Input: a byte choosing argument zero (the first word itself, one of the
// three names, with or without a directory, or none at all), then
// zero-separated words.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "escaped_words.h"
#include "exit_trap.h"
#include "input_words.h"
#include "need/request.h"

namespace {

struct outcome {
  bool built;
  int32_t code;
  bool name_stored;
  std::string name;
  std::string err;
};

int32_t code_of_name(std::string argument_zero) {
  size_t slash = argument_zero.rfind('/');
  if (slash != std::string::npos) argument_zero.erase(0, slash + 1);
  if (argument_zero == "display-services") return REQUEST_DISPLAY;
  if (argument_zero == "need") return REQUEST_NEED;
  if (argument_zero == "provide") return REQUEST_PROVIDE;
  return REQUEST_NONE;
}

outcome expected(const std::vector<std::string>& argv, bool has_name) {
  outcome o{true, REQUEST_NONE, false, "", ""};
  if (!has_name) return o;
  o.code = code_of_name(argv[0]);
  size_t next = 1;
  if (argv.size() > 1 && argv[1].c_str()[0] == '-') {
    switch (argv[1].c_str()[1]) {
      case 'n': o.code = REQUEST_NEED; break;
      case 'd': o.code = REQUEST_DISPLAY; break;
      case 'p': o.code = REQUEST_PROVIDE; break;
      case 'r': o.code = REQUEST_R_SWITCH; break;
      default:
        o.built = false;
        o.err = "Illegal switch: \"" + shown_escaped(argv[1].c_str()) + "\"\n";
        return o;
    }
    next = 2;
  }
  const char* operand = argv.size() > next ? argv[next].c_str() : nullptr;
  if (o.code == REQUEST_R_SWITCH && !operand) operand = "";
  if (o.code == REQUEST_NEED || o.code == REQUEST_PROVIDE ||
      o.code == REQUEST_R_SWITCH) {
    if (!operand) {
      o.built = false;
      o.err = "Usage:\tneed|provide programme\n";
    } else if (strlen(operand) > service_name_max_length) {
      // Refused rather than cut: a cut name could ask for another service.
      o.built = false;
      o.err = "Name too long:\tmore than 4079 bytes\n";
    } else {
      o.name_stored = true;
      o.name = operand;
    }
  }
  return o;
}

[[noreturn]] void fail(const char* what, const std::vector<std::string>& argv,
                       const std::string& got) {
  fprintf(stderr, "need request property broken: %s\nargv:", what);
  for (const std::string& w : argv)
    fprintf(stderr, " \"%.80s\"%s", w.c_str(), w.size() > 80 ? "..." : "");
  fprintf(stderr, "\ngot: \"%.200s\"\n", got.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<std::string> words = split_words(
      {reinterpret_cast<const char*>(data + 1), size - 1}, 8);
  const char* names[] = {"need", "provide", "display-services",
                         "/sbin/need", "./provide", "x/display-services"};
  unsigned choice = data[0] % 8;
  bool has_name = choice != 7;
  std::vector<std::string> args;
  if (choice < 6) args.push_back(names[choice]);
  for (std::string& w : words) args.push_back(w);  // choice 6: first word
  if (!has_name) args.clear();

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());

  service_request request = {};
  bool built = false;
  trapped_run run = run_trapping_exit(
      [&] { built = build_request(request, argc, argv.data()); });

  outcome want = expected(args, has_name);
  if (run.exited) fail("exit while building", args, run.err);
  if (!run.out.empty()) fail("standard output written", args, run.out);
  if (built != want.built) fail("built differs", args, run.err);
  if (run.err != want.err) fail("wrong message", args, run.err);
  if (!built) return 0;
  if (request.command != want.code)
    fail("wrong code", args, std::to_string(request.command));
  if (request.pid != getpid() || request.ppid != getppid())
    fail("wrong process ids", args, "");
  // Unstored names stay zero, and a stored one is followed by zeros only.
  size_t length = want.name_stored ? want.name.size() : 0;
  if (memcmp(request.name, want.name.data(), length) != 0)
    fail("wrong name", args, std::string(request.name, 40));
  for (size_t i = length; i < service_name_size; ++i)
    if (request.name[i] != '\0') fail("bytes after the name", args, "");

  // The parse alone agrees with what the record shows.
  command_line line = parse_command_line(argc, argv.data());
  if (line.code != want.code || line.illegal_switch != nullptr)
    fail("parse and build disagree", args, "");
  return 0;
}
