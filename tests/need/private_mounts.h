// SPDX-License-Identifier: MIT
// Gives a client its own /dev and /tmp: directories of the test, bound over
// the real ones inside the client's private mount namespace, so the machine's
// own /dev/initctl is never touched.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace need_test {

// The test's directories that stand for the client's /dev and /tmp.
struct client_world {
  harness::temp_dir top;
  std::string dev = top / "dev";  // holds the FIFO "initctl"
  std::string tmp = top / "tmp";  // where listing FIFOs appear

  client_world();
  std::string initctl() const { return dev + "/initctl"; }
};

// Empty where the devices that enter_world brings along are there, else
// what is missing (a chroot may have no /dev).
std::string devices_missing();

// For a test that builds a client's world: skips where it cannot be had.
#define SKIP_UNLESS_CLIENT_WORLD()                                \
  do {                                                            \
    SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);                          \
    const std::string devices_ = ::need_test::devices_missing();  \
    if (!devices_.empty()) GTEST_SKIP() << devices_;              \
  } while (0)

// Runs in the client's namespace: binds /dev/null, /dev/full and this
// build's bin/ (as .bin) into DEV, runs BEFORE (which may still reach the
// real /dev), then binds DEV over /dev and TMP over /tmp.
bool enter_world(const std::string& dev, const std::string& tmp,
                 const std::function<bool()>& before = nullptr);

// Runs in the client's namespace: changes the root to ROOT, made of the
// real top-level entries except /tmp, which is a plain file there, and
// /dev, which is DEV prepared as by enter_world.
bool enter_root_with_tmp_file(const std::string& root, const std::string& dev);

// The path by which the client runs bin/NAME: bin/NAME itself, unless the
// build lies under /tmp, which the client's namespace replaces, or out of
// the ordinary user's reach; then the same directory seen through /dev/.bin.
std::string client_program(const std::string& name, bool always_view = false);

// A run of bin/NAME with ARGV in the WORLD's namespace.
harness::run_spec client_spec(const client_world& world,
                              const std::string& name,
                              std::vector<std::string> argv = {});

// How a client run by client_spec_with_signal finds one signal at start.
enum class inherited_signal { PENDING, IGNORED };

// A run of bin/NAME as by client_spec, started by a helper that leaves
// SIGNAL_NUMBER blocked and pending, or ignored, as a parent could.
harness::run_spec client_spec_with_signal(const client_world& world,
                                          const std::string& name,
                                          std::vector<std::string> argv,
                                          inherited_signal state,
                                          int signal_number);

}  // namespace need_test
