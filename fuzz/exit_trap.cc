// SPDX-License-Identifier: MIT
#include "exit_trap.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" int __real_atexit(void (*handler)());

namespace {

jmp_buf* armed;  // where a caught exit() goes; null: not inside a run
int caught_status;

// A stream that collects what the code under test writes.
struct capture {
  char* text = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&text, &length);

  std::string finish() {
    fclose(stream);
    std::string result(text, length);
    free(text);
    return result;
  }
};

// Back to run_trapping_exit, as if the code had returned with status.
[[noreturn]] void leave_trapped_run(int status) {
  jmp_buf* target = armed;
  if (!target) abort();
  armed = nullptr;
  caught_status = status;
  longjmp(*target, 1);
}

}  // namespace

extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (armed) leave_trapped_run(status);
  __real_exit(status);
}

extern "C" int __wrap_atexit(void (*handler)()) {
  return armed ? 0 : __real_atexit(handler);
}

trapped_run run_trapping_exit(void (*body)(void*), void* context) {
  capture out, err;
  if (!out.stream || !err.stream) abort();
  FILE* const saved_out = stdout;
  FILE* const saved_err = stderr;
  stdout = out.stream;
  stderr = err.stream;

  trapped_run run{false, 0, {}, {}};
  jmp_buf here;
  if (setjmp(here) == 0) {
    armed = &here;
    body(context);
    armed = nullptr;
  } else {
    run.exited = true;
    run.status = caught_status;
  }
  stdout = saved_out;
  stderr = saved_err;
  run.out = out.finish();
  run.err = err.finish();
  return run;
}
