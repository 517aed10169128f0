// SPDX-License-Identifier: MIT
// For fuzz targets whose code under test ends the process: exit() is
// caught and turned back into a return, and what the code writes to the
// standard streams is kept for the target to check.
//
// The targets that use this are linked with TRAP_EXIT (CMakeLists.txt):
// -Wl,--wrap=exit,--wrap=atexit, so every call of exit() and atexit() in
// the objects of the executable (the product's and the fuzzer's own)
// reaches the wrappers here. Outside run_trapping_exit they are the real
// functions. Inside, exit() jumps back to run_trapping_exit, and atexit()
// registers nothing: a program's exit handlers (the check of standard
// output) belong to the end of a process, and a fuzzer process would
// otherwise collect one per input. The code under test is built without
// exceptions, so the jump skips no unwinding.
#pragma once

#include <string>

struct trapped_run {
  bool exited;  // false: body returned
  int status;   // the exit status when it did not
  std::string out, err;  // what went to stdout and stderr meanwhile
};

// Runs body(context) with exit() caught and stdout and stderr captured.
trapped_run run_trapping_exit(void (*body)(void*), void* context);

template <typename F>
trapped_run run_trapping_exit(F&& body) {
  return run_trapping_exit(
      [](void* context) { (*static_cast<F*>(context))(); }, &body);
}
