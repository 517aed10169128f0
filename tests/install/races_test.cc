// SPDX-License-Identifier: MIT
// The super-user installs into directories that an ordinary user owns, who
// renames, links and replaces entries there and above while install runs:
// during strip, at a chosen moment, and at random moments against a real
// strip. Whatever the user does, no file outside the destination's
// directory changes, and the user never gets a root-owned or set-id file
// of their own content. And beside that, installs that run at once or
// start the new file at once see only whole, final, closed files.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "install_runs.h"

namespace {

using namespace std::chrono_literals;
using namespace install_test;

const std::string user_content = "#!/bin/sh\necho the user's own program\n";
const std::string secret = "root's secret\n";

bool become_the_user() {
  return setgroups(0, nullptr) == 0 && setgid(harness::unprivileged_gid) == 0 &&
         setuid(harness::unprivileged_uid) == 0;
}

// Waits until path exists, at most a few seconds.
bool appears(const std::string& path) {
  for (int i = 0; i < 5000; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Every entry below dir that is escalated (the refilled file of root's,
// mode 0666, is not), by name.
std::string escalations_below(const std::string& dir) {
  std::string found;
  for (const harness::tree_entry& e : harness::tree_entries(dir))
    if (escalated(dir + "/" + e.path, user_content)) found += e.path + " ";
  return found;
}

// The tree: D, the destination's directory, and P above it, belong to the
// user; "outside" and "secrets" (a directory the user may redirect to)
// belong to root, each with a secret of mode 0600. "refill" is a file that
// root installed into D earlier with -m 666, which the user has refilled.
struct arena {
  harness::temp_dir dir;
  std::string p = dir / "P", d = dir / "P/D";
  std::string outside_secret = dir / "outside/secret";

  bool make() {
    const std::string user = std::to_string(harness::unprivileged_uid) + ":" +
                             std::to_string(harness::unprivileged_gid);
    const std::string secret_line = harness::escaped(secret) + " mode 0600";
    return harness::make_tree(
               dir.path(),
               {"P/ owner " + user, "P/D/ owner " + user,
                "P/D/refill = " + harness::escaped(user_content) + " mode 0666",
                "outside/", "outside/secret = " + secret_line, "secrets/",
                "secrets/dst = " + secret_line},
               0, 0) == "";
  }

  // Root's directories, exactly.
  std::string secrets() const {
    return exact_listing(dir / "outside", ROOT) + "---\n" +
           exact_listing(dir / "secrets", ROOT);
  }
};

// What the user does while strip runs.
struct user_move {
  const char* name;
  std::function<bool(const arena&)> act;
};

const user_move user_moves[] = {
    {"a link at the name to a secret elsewhere",
     [](const arena& a) {
       return unlink((a.d + "/dst").c_str()) == 0 &&
              symlink(a.outside_secret.c_str(), (a.d + "/dst").c_str()) == 0;
     }},
    {"a file of the user's own renamed onto the name",
     [](const arena& a) {
       const std::string mine = a.d + "/mine";
       return harness::write_file(mine, user_content) &&
              chmod(mine.c_str(), 0755) == 0 &&
              rename(mine.c_str(), (a.d + "/dst").c_str()) == 0;
     }},
    {"a root-owned refilled file renamed onto the name",
     [](const arena& a) {
       return rename((a.d + "/refill").c_str(), (a.d + "/dst").c_str()) == 0;
     }},
    {"the directory swapped for a link to root's",
     [](const arena& a) {
       return rename(a.d.c_str(), (a.p + "/D.moved").c_str()) == 0 &&
              symlink((a.dir / "secrets").c_str(), a.d.c_str()) == 0;
     }},
};

// The start of a strip stand-in that says when it has begun and waits for
// the word to go on. It waits a bounded time, and reads no word of its own.
const std::string pausing =
    ": > \"$STRIP_BEGUN\"\n"
    "i=0\n"
    "until cat \"$STRIP_GO\" >/dev/null 2>&1; do\n"
    "  sleep 0.01; i=$((i + 1)); case $i in 1000) exit 9;; esac\n"
    "done\n";

TEST(Races, WhatTheUserDoesDuringStripReachesNothing) {
  SKIP_UNLESS_ROOT();
  for (const user_move& move : user_moves) {
    SCOPED_TRACE(move.name);
    arena a;
    ASSERT_TRUE(a.make());
    const std::string program = a.dir / "program";
    ASSERT_TRUE(harness::write_file(program, "root's program\n"));
    ASSERT_TRUE(write_stand_in(a.dir / "bin", pausing + strip_body::rewrites));
    ASSERT_TRUE(harness::write_file(a.d + "/dst", "the old version\n"));
    const std::string before = a.secrets();

    harness::run_spec spec = install_spec(
        a.dir.path(), {"-s", "-o", "root", "-g", "root", "-m", "4755", program, "P/D/dst"},
        ROOT);
    spec.env = {path_first(a.dir / "bin"), "LC_ALL=C",
                "STRIP_BEGUN=" + a.dir / "begun", "STRIP_GO=" + a.dir / "go"};
    harness::running install = harness::spawn(spec);
    ASSERT_TRUE(appears(a.dir / "begun")) << "strip did not begin";
    const harness::run_result user = harness::run_in_child(
        [&] { return become_the_user() && move.act(a) ? 0 : 1; }, 20s);
    EXPECT_TRUE(user.exited && user.status == 0) << harness::describe(user);
    ASSERT_TRUE(harness::write_file(a.dir / "go", ""));
    const harness::run_result r = harness::wait(install);

    EXPECT_RUN(r, 0, "", "");
    EXPECT_EQ(a.secrets(), before);
    EXPECT_EQ(escalations_below(a.p), "");
    // The new file took the name in the directory install started in,
    // wherever the user has moved that since.
    const std::string where =
        access((a.p + "/D.moved").c_str(), F_OK) == 0 ? a.p + "/D.moved" : a.d;
    EXPECT_EQ(harness::read_file(where + "/dst"), "root's program\n");
    EXPECT_EQ(harness::status_of(where + "/dst").st_mode & 07777, 04755u);
  }
}

// The user, at random moments: links the name to a secret elsewhere,
// renames his own file and a root-owned refilled one onto it, and swaps
// the destination's directory for a link to root's and back. Root
// meanwhile installs a program set-user-ID with a real strip where the
// system has one.
int race_about(const arena& a, const std::string& stop) {
  if (!become_the_user()) return 2;
  const std::string dst = a.d + "/dst", moved = a.p + "/D.moved";
  const std::string secrets = a.dir / "secrets";
  long moves = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; access(stop.c_str(), F_OK) != 0; ++i) {
    if (std::chrono::steady_clock::now() - start > 60s) return 3;
    switch (i % 5) {
      case 0:
        unlink((dst + ".l").c_str());
        if (symlink(a.outside_secret.c_str(), (dst + ".l").c_str()) == 0 &&
            rename((dst + ".l").c_str(), dst.c_str()) == 0)
          ++moves;
        break;
      case 1:
        if (harness::write_file(a.d + "/mine", user_content) &&
            chmod((a.d + "/mine").c_str(), 0755) == 0 &&
            rename((a.d + "/mine").c_str(), dst.c_str()) == 0)
          ++moves;
        break;
      case 2:
        // Whatever root left at the name, refilled with the user's content
        // and renamed back: root's owner and mode must not come with it.
        if (rename(dst.c_str(), (a.d + "/refill").c_str()) == 0) {
          const int fd = open((a.d + "/refill").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
          if (fd >= 0) {
            (void)!write(fd, user_content.data(), user_content.size());
            close(fd);
          }
          if (rename((a.d + "/refill").c_str(), dst.c_str()) == 0) ++moves;
        }
        break;
      case 3:
        if (rename(a.d.c_str(), moved.c_str()) == 0) {
          if (symlink(secrets.c_str(), a.d.c_str()) == 0) ++moves;
          std::this_thread::sleep_for(1ms);
          unlink(a.d.c_str());
          rename(moved.c_str(), a.d.c_str());
        }
        break;
      default:
        std::this_thread::sleep_for(100us);
    }
  }
  return moves > 0 ? 0 : 4;
}

TEST(Races, AtRandomMomentsAgainstARealStrip) {
  SKIP_UNLESS_ROOT();
  arena a;
  ASSERT_TRUE(a.make());
  // A program with a symbol table for a real strip; a stand-in that
  // rewrites through a new file and a rename where there is none.
  const bool real_strip = access("/usr/bin/strip", X_OK) == 0;
  ASSERT_TRUE(harness::write_file(
      a.dir / "program", real_strip ? harness::read_file(harness::program_path("install"))
                                    : std::string("root's program\n")));
  ASSERT_TRUE(write_stand_in(a.dir / "bin", strip_body::rewrites));
  const std::string before = a.secrets();
  harness::run_spec spec = install_spec(
      a.dir.path(),
      {"-s", "-o", "root", "-g", "root", "-m", "4755", "program", "P/D/dst"}, ROOT);
  spec.env = {real_strip ? "PATH=/usr/bin:/bin" : path_first(a.dir / "bin"),
              "LC_ALL=C"};
  const std::string stop = a.dir / "stop";
  harness::running user =
      harness::start_in_child([&] { return race_about(a, stop); }, 120s);
  int runs = 0, succeeded = 0;
  std::string odd, first_refusal;
  const auto start = std::chrono::steady_clock::now();
  while (runs < 200 && std::chrono::steady_clock::now() - start < 8s) {
    const harness::run_result r = harness::run(spec);
    ++runs;
    if (r.exited && r.status == 0)
      ++succeeded;
    else if (!r.exited || r.status != 1)
      odd += harness::describe(r) + "\n";
    else if (first_refusal.empty())
      first_refusal = r.err;
  }
  ASSERT_TRUE(harness::write_file(stop, ""));
  const harness::run_result u = harness::wait(user);
  EXPECT_TRUE(u.exited && u.status == 0) << harness::describe(u);
  EXPECT_EQ(odd, "");
  EXPECT_EQ(a.secrets(), before);
  EXPECT_EQ(escalations_below(a.p), "");
  EXPECT_GT(succeeded, 0);
  std::cout << "[ NOTE     ] " << runs << " runs with "
            << (real_strip ? "binutils' strip" : "a stand-in") << ", "
            << succeeded << " of them succeeded; the first refusal: "
            << first_refusal;
}

// A new name can be started the moment it appears: the file behind it is
// closed by then, so no start fails as text file busy. Beside the
// destination (one file) and from a private directory (two).
TEST(Races, NewNameStartsAtOnce) {
  for (const bool two_files : {false, true}) {
    SCOPED_TRACE(two_files ? "two files" : "one file");
    harness::temp_dir dir;
    ASSERT_TRUE(harness::write_file(dir / "other", "other\n"));
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    int busy = 0, other = 0;
    for (int i = 0; i < 60; ++i) {
      const std::string name = "new" + std::to_string(i);
      ASSERT_TRUE(harness::write_file(dir / name, "#!/bin/sh\nexit 7\n"));
      const std::string path = dir / ("d/" + name);
      // Tries to start the name until it is there.
      harness::running starter = harness::start_in_child(
          [path] {
            char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
            char* const env[] = {nullptr};
            for (int tries = 0; tries < 2000000; ++tries) {
              execve(path.c_str(), argv, env);
              if (errno == ETXTBSY) return 100;
              if (errno != ENOENT) return 101;
            }
            return 102;
          },
          20s);
      std::vector<std::string> args = {"-t", "d", name};
      if (two_files) args.push_back("other");
      harness::run_spec spec = install_spec(dir.path(), args, USER);
      spec.unprivileged = false;
      EXPECT_RUN(harness::run(spec), 0, "", "");
      const harness::run_result r = harness::wait(starter);
      if (r.exited && r.status == 100) ++busy;
      else if (!r.exited || r.status != 7) ++other;
    }
    EXPECT_EQ(busy, 0) << "starts that found the new file busy";
    EXPECT_EQ(other, 0) << "starts that failed otherwise";
  }
}

// Concurrent installs with -s onto one name: each strips only its own
// whole copy (the stand-in fails on anything else), and the name ends
// with one whole version.
TEST(Races, ConcurrentStripsStripOnlyTheirOwnCopy) {
  constexpr int installs = 30;
  for (runner who : runners()) {
    SCOPED_TRACE(name_of(who));
    harness::temp_dir dir;
    const std::string version = std::string(65536, 'v');
    ASSERT_TRUE(harness::write_file(dir / "src", version));
    ASSERT_TRUE(write_stand_in(
        dir / "bin",
        "case $(wc -c < \"$1\") in *65536) ;; *) exit 5;; esac\n" +
            strip_body::rewrites));
    ASSERT_TRUE(give_tree(dir.path(), who));
    std::vector<harness::running> running;
    for (int i = 0; i < installs; ++i) {
      harness::run_spec spec = install_spec(dir.path(), {"-s", "src", "dst"}, who);
      spec.env = {path_first(dir / "bin"), "LC_ALL=C"};
      spec.timeout = 60s;
      running.push_back(harness::spawn(spec));
    }
    std::string failures;
    for (harness::running& r : running) {
      const harness::run_result result = harness::wait(r);
      if (!result.exited || result.status != 0)
        failures += harness::describe(result) + "\n";
    }
    EXPECT_EQ(failures, "");
    EXPECT_EQ(harness::read_file(dir / "dst"), version);
    std::string entries;
    for (const harness::tree_entry& e : harness::tree_entries(dir.path()))
      if (e.path != "src" && e.path != "dst" && !e.path.starts_with("bin"))
        entries += e.path + " ";
    EXPECT_EQ(entries, "");
  }
}

// One install's strip fails while another install onto the same name
// succeeds: the failing one puts nothing back, so the other's file stays.
TEST(Races, FailingStripUndoesNoOtherInstall) {
  for (runner who : runners()) {
    SCOPED_TRACE(name_of(who));
    harness::temp_dir dir;
    ASSERT_TRUE(harness::write_file(dir / "a", "install A\n"));
    ASSERT_TRUE(harness::write_file(dir / "b", "install B\n"));
    ASSERT_TRUE(harness::write_file(dir / "dst", "the original\n"));
    ASSERT_TRUE(write_stand_in(dir / "bin", pausing + strip_body::fails));
    ASSERT_TRUE(give_tree(dir.path(), who));
    harness::run_spec b = install_spec(dir.path(), {"-s", "b", "dst"}, who);
    b.env = {path_first(dir / "bin"), "LC_ALL=C",
             "STRIP_BEGUN=" + dir / "begun", "STRIP_GO=" + dir / "go"};
    harness::running failing = harness::spawn(b);
    ASSERT_TRUE(appears(dir / "begun"));
    EXPECT_RUN(harness::run(install_spec(dir.path(), {"a", "dst"}, who)), 0, "", "");
    ASSERT_TRUE(harness::write_file(dir / "go", ""));
    EXPECT_RUN(harness::wait(failing), 1, "", "install: strip failed\n");
    EXPECT_EQ(harness::read_file(dir / "dst"), "install A\n");
  }
}

}  // namespace
