// SPDX-License-Identifier: MIT
// Running bin/install from the end-to-end tests: each case builds a small
// tree in a fresh directory, runs the program there (as "install", as root
// or as an ordinary user), and compares one report of its status, both
// streams and the resulting tree with the expected one, so that a failure
// shows everything that differs at once.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "trees.h"

namespace install_test {

// Who runs the program. USER is uid/gid 65534 when the test runs as root,
// else the test's own user; ROOT needs the test to run as root.
enum class runner { ROOT, USER };
const char* name_of(runner who);
inline constexpr runner ROOT = runner::ROOT;
inline constexpr runner USER = runner::USER;
// Both runners, or only the one the tests can be: root can be either.
std::vector<runner> runners();

// Fixtures and listings are trees in the harness's notation (trees.h),
// made for and listed as the runner, so that an owner shows where it is
// not the runner's. Makes FIXTURE in DIR for WHO.
void make_fixture(const std::string& dir,
                  const std::vector<std::string>& fixture, runner who);

// The fixture's listing with the changes applied: an entry replaces the
// fixture's entry of that name or adds one.
std::string expected_tree(const std::vector<std::string>& fixture,
                          const std::vector<std::string>& changes);

// "%D" in text replaced by dir.
std::string at(const std::string& text, const std::string& dir);

uid_t uid_of(runner who);
gid_t gid_of(runner who);

// One run of install with ARGS in DIR.
harness::run_spec install_spec(const std::string& dir,
                               const std::vector<std::string>& args,
                               runner who);

// The report that the cases compare.
std::string report(int status, const std::string& out, const std::string& err,
                   const std::string& tree, const std::string& inspected = "");
std::string report(const harness::run_result& result, const std::string& tree,
                   const std::string& inspected = "");

// One row of a table.
struct install_case {
  std::vector<std::string> args;
  int status = 0;
  std::string out = "";
  std::string err = "";
  std::vector<std::string> changes = {};  // to the fixture, as expected_tree
  std::vector<std::string> env = {};      // added, or replacing PATH or LC_ALL
  std::vector<runner> only = {};          // empty: both
  std::function<bool()> setup = nullptr;  // in the child, before exec
  std::string cwd = "";                   // below the fixture's directory
  std::string note = "";  // for the trace, where setup makes the difference
  bool mount_namespace = false;  // a private one, for setup's mounts
  // What the tree listing does not show (times, access control lists),
  // looked at after the run in the fixture's directory, and its expected
  // text.
  std::function<std::string(const std::string&)> inspect = nullptr;
  std::string inspected = "";
  harness::stream out_stream = harness::stream::PIPE;
  harness::stream err_stream = harness::stream::PIPE;
  // The tree must be exactly as it was before the run: listed with the
  // identities of its entries (trees.h), and changes left empty.
  bool unchanged = false;
};

// The usual rows: a run that succeeds silently, and one that fails with
// status 1 and a message; the other fields are set by name after them.
inline install_case ok(std::vector<std::string> args,
                       std::vector<std::string> changes = {},
                       std::vector<std::string> env = {}) {
  return {.args = args, .changes = changes, .env = env};
}
inline install_case fails(std::vector<std::string> args, std::string err,
                          std::vector<std::string> changes = {},
                          std::vector<std::string> env = {}) {
  return {
      .args = args, .status = 1, .err = err, .changes = changes, .env = env};
}
// The row for one runner only.
inline install_case only_as(runner who, install_case c) {
  c.only = {who};
  return c;
}
// The rows, each leaving the tree exactly as it was.
std::vector<install_case> unchanged(std::vector<install_case> cases);

std::string show(const install_case& c);

// Runs every case for every runner it applies to, each with a fresh copy
// of FIXTURE. PREPARE, when given, finishes each fixture (for what the
// entry lines cannot say) before it is handed to the runner.
void expect_cases(
    const std::vector<std::string>& fixture,
    const std::vector<install_case>& cases,
    const std::function<void(const std::string&)>& prepare = nullptr);

// DIR's listing with the identities of its entries (trees.h), as WHO
// sees it: what a run that must change nothing is compared with.
std::string exact_listing(const std::string& dir, runner who);

// Gives everything below and including root to WHO when the case runs as
// the ordinary user under root, for what a test made by hand. No test
// framework calls: children use it too.
bool give_tree(const std::string& root, runner who);

// The variables that preload LIBRARY into install.
inline std::vector<std::string> preloading(const std::string& library) {
  // The sanitizer runtime would insist on being loaded first.
  return {"LD_PRELOAD=" + library, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// The variables that start install in STATE (see start_state_shim.c).
inline std::vector<std::string> starting_with(const std::string& state) {
  std::vector<std::string> env = preloading(START_STATE_SHIM_PATH);
  env.push_back("START_STATE=" + state);
  return env;
}

// strip stand-ins: a shell script "strip" (or another name) in a directory
// of its own, which a case puts first on PATH. Their bodies, the script
// after its first line:
namespace strip_body {
// Rewrites its operand through a new file and a rename, as a real strip
// does.
inline const std::string rewrites =
    "cp -- \"$1\" \"$1.tmp\" && mv -f -- \"$1.tmp\" \"$1\"\n";
// Writes "stripped" into its operand, in place.
inline const std::string writes_stripped = "printf stripped > \"$1\"\n";
// Succeeds and gives back its operand as it got it.
inline const std::string keeps = "exit 0\n";
inline const std::string fails = "exit 3\n";
// Ends by the signal named, as in "KILL".
inline std::string killed_by(const std::string& signal) {
  return "kill -s " + signal + " $$\n";
}
inline const std::string killed = killed_by("KILL");
}  // namespace strip_body

// A stand-in of a fixture. Its body holds no backslash, which the tree
// notation would read as the start of a "\n".
struct stand_in {
  std::string dir;  // a directory of its own, below the fixture's
  std::string body;
  std::string name = "strip";
};
// The fixture with the lines that make each stand-in added.
std::vector<std::string> with_stand_ins(std::vector<std::string> fixture,
                                        const std::vector<stand_in>& stand_ins);
// Makes DIR/NAME, a stand-in with BODY, making DIR where there is none, for
// a tree made by hand. False on failure.
bool write_stand_in(const std::string& dir, const std::string& body,
                    const std::string& name = "strip");
// The PATH variable that searches DIR before the system's directories.
inline std::string path_first(const std::string& dir) {
  return "PATH=" + dir + ":/usr/bin:/bin";
}

// Gives DIR a default access control list: everybody may do everything,
// and a named user besides, so that a new file there inherits an extended
// list. False (errno set) where lists are missing.
bool give_default_list(const std::string& dir);

// Whether path is a file of CONTENT, the ordinary user's, that is set-id
// or that root's user or group owns and may run: what that user must never
// get from an install by root. Status and content come through one
// descriptor: a user who keeps renaming files onto the name would make a
// status read by name and a content read by name those of two files.
bool escalated(const std::string& path, const std::string& content);

// The try-help line.
inline const std::string try_help =
    "Try `install --help' for more information.\n";

}  // namespace install_test
