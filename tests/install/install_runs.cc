// SPDX-License-Identifier: MIT
#include "install_runs.h"

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <map>

namespace install_test {

namespace {

// The run of one case as WHO in DIR, not yet started.
harness::run_spec case_spec(const std::string& dir, const install_case& c,
                            runner who) {
  harness::run_spec spec = install_spec(dir, c.args, who);
  // Only the working directory moves below the fixture; "%D" in the arguments and variables still
  // stands for dir.
  if (!c.cwd.empty()) spec.cwd = dir + "/" + c.cwd;
  // A variable of the case replaces the default of that name.
  for (const std::string& e : c.env) {
    // The name keeps its '=', so "PATH=/x" removes "PATH=..." but not "PATHS=...". Each entry must
    // contain one: without it npos + 1 wraps to 0, the name is empty and every variable is erased.
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(spec.env,
                  [&](const std::string& d) { return d.starts_with(name); });
    spec.env.push_back(at(e, dir));
  }
  spec.setup = c.setup;
  spec.mount_namespace = c.mount_namespace;
  spec.out = c.out_stream;
  spec.err = c.err_stream;
  return spec;
}

// Runs one case as WHO in DIR, whose fixture the caller has made.
std::string run_case(const std::string& dir, const install_case& c,
                     runner who) {
  const harness::run_result result = harness::run(case_spec(dir, c, who));
  return report(result,
                c.unchanged
                    ? exact_listing(dir, who)
                    : harness::list_tree(dir, uid_of(who), gid_of(who)),
                c.inspect ? c.inspect(dir) : "");
}

// The runners a case applies to.
std::vector<runner> runners_of(const install_case& c) {
  std::vector<runner> all = runners();
  if (!c.only.empty())
    std::erase_if(all, [&](runner who) {
      return std::find(c.only.begin(), c.only.end(), who) == c.only.end();
    });
  return all;
}

}  // namespace

const char* name_of(runner who) {
  return who == runner::ROOT ? "root" : "an ordinary user";
}

std::vector<runner> runners() {
  if (harness::is_root()) return {runner::ROOT, runner::USER};
  return {runner::USER};
}

uid_t uid_of(runner who) {
  if (who == runner::ROOT) return 0;
  return harness::is_root() ? harness::unprivileged_uid : geteuid();
}

gid_t gid_of(runner who) {
  if (who == runner::ROOT) return 0;
  return harness::is_root() ? harness::unprivileged_gid : getegid();
}

void make_fixture(const std::string& dir,
                  const std::vector<std::string>& fixture, runner who) {
  ASSERT_EQ(harness::make_tree(dir, fixture, uid_of(who), gid_of(who)), "");
}

std::string expected_tree(const std::vector<std::string>& fixture,
                          const std::vector<std::string>& changes) {
  // Keyed by path, so a change written after the fixture's lines wins over the line of the same
  // path. Changes can replace or add entries, but not remove one.
  std::map<std::string, std::string> by_path;
  for (const std::string& line : fixture)
    by_path[harness::entry_path(line)] = line;
  for (const std::string& change : changes)
    by_path[harness::entry_path(change)] = change;
  std::vector<std::string> lines;
  for (const auto& [path, line] : by_path) lines.push_back(line);
  return harness::listing_of(lines);
}

std::string at(const std::string& text, const std::string& dir) {
  std::string out = text;
  // The search resumes behind the inserted text, so a "%D" inside dir itself is not expanded again
  // and the loop ends. With dir "/tmp/x", "%D/a" becomes "/tmp/x/a".
  for (size_t p = out.find("%D"); p != std::string::npos;
       p = out.find("%D", p + dir.size()))
    out.replace(p, 2, dir);
  return out;
}

harness::run_spec install_spec(const std::string& dir,
                               const std::vector<std::string>& args,
                               runner who) {
  harness::run_spec spec;
  spec.program = harness::program_path("install");
  spec.argv = {"install"};
  for (const std::string& a : args) spec.argv.push_back(at(a, dir));
  spec.cwd = dir;
  // Only root has to switch to another user; an ordinary user running the tests is USER already.
  spec.unprivileged = who == runner::USER && harness::is_root();
  return spec;
}

std::string report(int status, const std::string& out, const std::string& err,
                   const std::string& tree, const std::string& inspected) {
  return "status " + std::to_string(status) + "\n--- standard output\n" + out +
         "--- standard error\n" + err + "--- tree\n" + tree +
         (inspected.empty() ? "" : "--- inspected\n" + inspected);
}

std::string report(const harness::run_result& result, const std::string& tree,
                   const std::string& inspected) {
  // The heading differs from the "status" line that starts every expected report, so a run that
  // did not exit cannot match one.
  if (!result.exited)
    return "not exited: " + harness::describe(result) + "\n--- stdout\n" +
           result.out + "--- tree\n" + tree;
  return report(result.status, result.out, result.err, tree, inspected);
}

std::vector<install_case> unchanged(std::vector<install_case> cases) {
  for (install_case& c : cases) c.unchanged = true;
  return cases;
}

std::string exact_listing(const std::string& dir, runner who) {
  return harness::list_tree(dir, uid_of(who), gid_of(who),
                            {.identities = true});
}

std::string show(const install_case& c) {
  std::string s;
  for (const std::string& e : c.env) s += e + " ";
  s += "install";
  for (const std::string& a : c.args) s += " [" + a + "]";
  if (!c.cwd.empty()) s += " in " + c.cwd;
  if (!c.note.empty()) s += " (" + c.note + ")";
  return s;
}

bool give_tree(const std::string& root, runner who) {
  if (who != runner::USER || !harness::is_root()) return true;
  // lchown keeps the modes of directories; of files it clears set-id bits,
  // which no test relies on.
  bool ok = lchown(root.c_str(), harness::unprivileged_uid,
                   harness::unprivileged_gid) == 0;
  // The call stands before "&& ok", so every entry is tried even after one has failed. A symbolic
  // link changes owner itself, not its target.
  for (const harness::tree_entry& e : harness::tree_entries(root))
    ok = lchown((root + "/" + e.path).c_str(), harness::unprivileged_uid,
                harness::unprivileged_gid) == 0 &&
         ok;
  return ok;
}

void expect_cases(const std::vector<std::string>& fixture,
                  const std::vector<install_case>& cases,
                  const std::function<void(const std::string&)>& prepare) {
  int skipped = 0, ran = 0;
  for (const install_case& c : cases) {
    const std::vector<runner> who_runs = runners_of(c);
    if (who_runs.empty()) ++skipped;
    for (runner who : who_runs) {
      SCOPED_TRACE(show(c) + " as " + name_of(who));
      harness::temp_dir dir;
      make_fixture(dir.path(), fixture, who);
      if (prepare) {
        prepare(dir.path());
        ASSERT_TRUE(give_tree(dir.path(), who));
      }
      std::vector<std::string> changes;
      for (const std::string& change : c.changes)
        changes.push_back(at(change, dir.path()));
      const std::string tree = c.unchanged ? exact_listing(dir.path(), who)
                                           : expected_tree(fixture, changes);
      EXPECT_EQ(run_case(dir.path(), c, who),
                report(c.status, at(c.out, dir.path()), at(c.err, dir.path()),
                       tree, c.inspected));
      ++ran;
    }
  }
  if (ran == 0) GTEST_SKIP() << "every case needs to run as root";
  if (skipped > 0)
    std::cout << "[ NOTE     ] " << skipped
              << " case(s) skipped: they need to run as root\n";
}

std::vector<std::string> with_stand_ins(
    std::vector<std::string> fixture, const std::vector<stand_in>& stand_ins) {
  for (const stand_in& s : stand_ins) {
    std::string script = "#!/bin/sh\n" + s.body;
    for (size_t p = script.find('\n'); p != std::string::npos;
         p = script.find('\n', p + 2))
      script.replace(p, 1, "\\n");
    fixture.push_back(s.dir + "/");
    fixture.push_back(s.dir + "/" + s.name + " = " + script + " mode 0755");
  }
  return fixture;
}

bool write_stand_in(const std::string& dir, const std::string& body,
                    const std::string& name) {
  const std::string path = dir + "/" + name;
  return (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) &&
         harness::write_file(path, "#!/bin/sh\n" + body) &&
         chmod(path.c_str(), 0755) == 0;
}

bool give_default_list(const std::string& dir) {
  acl_t acl = acl_from_text("u::rwx,g::rwx,o::rwx,u:4321:rwx,m::rwx");
  if (!acl) return false;
  const bool ok = acl_set_file(dir.c_str(), ACL_TYPE_DEFAULT, acl) == 0;
  acl_free(acl);
  return ok;
}

bool escalated(const std::string& path, const std::string& content) {
  const int fd =
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::string found;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      found.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  const bool privileged = (st.st_mode & (S_ISUID | S_ISGID)) != 0 ||
                          ((st.st_uid == 0 || st.st_gid == 0) &&
                           (st.st_mode & 0111) != 0);
  return S_ISREG(st.st_mode) && privileged && found == content;
}

}  // namespace install_test
