// SPDX-License-Identifier: MIT
#include "install_runs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

namespace {

// A digest that is the same on every architecture, for listing large files.
std::string digest(const std::string& bytes) {
  // Bytes are taken as unsigned char so that those above 0x7f are not sign-extended where plain
  // char is signed. The product wraps modulo 2^64, which unsigned arithmetic defines.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char text[24];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string shown(const std::string& bytes) {
  // A byte of 0x80 or more fails on either kind of char: it is negative where char is signed and
  // not below 0x7f where it is unsigned.
  const bool printable = std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return c == '\n' || (c >= 0x20 && c < 0x7f);
  });
  // Exactly 64 printable bytes are still shown in full; 65, or a single tab, give the length and
  // digest instead.
  if (bytes.size() > 64 || !printable)
    return "[" + std::to_string(bytes.size()) + " bytes " + digest(bytes) + "]";
  std::string out;
  // An escaped newline keeps the content on the one line that snapshot gives each entry.
  for (char c : bytes) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

std::string octal(mode_t mode) {
  char text[16];
  // The mask drops the file type but keeps the set-id and sticky bits: 0100644 becomes "0644" and
  // 0104755 becomes "4755".
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string times_text(const struct timespec& t) {
  char text[48];
  // The nanoseconds are padded to nine digits, so 5 s and 42 ns read "5.000000042" and not "5.42".
  snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(t.tv_sec),
           t.tv_nsec);
  return text;
}

}  // namespace

namespace install_test {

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

std::string show(const install_case& c) {
  std::string s;
  for (const std::string& e : c.env) s += e + " ";
  s += "install";
  for (const std::string& a : c.args) s += " [" + a + "]";
  if (!c.cwd.empty()) s += " in " + c.cwd;
  if (!c.note.empty()) s += " (" + c.note + ")";
  return s;
}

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

std::string run_case(const std::string& dir, const install_case& c,
                     runner who) {
  // The run has to finish before the tree is read. C++ does not fix whether list_tree or inspect
  // is called first below, so inspect should look at the tree without changing it.
  const harness::run_result result = harness::run(case_spec(dir, c, who));
  return report(result, harness::list_tree(dir, uid_of(who), gid_of(who)),
                c.inspect ? c.inspect(dir) : "");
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
    for (runner who : runners()) {
      if (!c.only.empty() &&
          std::find(c.only.begin(), c.only.end(), who) == c.only.end())
        continue;
      SCOPED_TRACE(show(c) + " as " + name_of(who));
      harness::temp_dir dir;
      make_fixture(dir.path(), fixture, who);
      // What prepare makes belongs to the user running the tests, hence give_tree afterwards. The
      // expected tree comes from the fixture and the changes alone, so an entry added here must be
      // named in the case's changes.
      if (prepare) {
        prepare(dir.path());
        ASSERT_TRUE(give_tree(dir.path(), who));
      }
      std::vector<std::string> changes;
      for (const std::string& change : c.changes)
        changes.push_back(at(change, dir.path()));
      // Both sides go through report, so they differ only where the run does. A mismatch is
      // recorded and the remaining cases still run.
      EXPECT_EQ(run_case(dir.path(), c, who),
                report(c.status, at(c.out, dir.path()), at(c.err, dir.path()),
                       expected_tree(fixture, changes), c.inspected));
      ++ran;
    }
    // Without root, runners() offers USER alone, so a case limited to ROOT was passed over above.
    // One listing both runners has run and is not counted.
    if (!harness::is_root() && c.only == std::vector<runner>{runner::ROOT})
      ++skipped;
  }
  if (ran == 0) GTEST_SKIP() << "every case needs to run as root";
  if (skipped > 0)
    std::cout << "[ NOTE     ] " << skipped
              << " case(s) skipped: they need to run as root\n";
}

std::string snapshot(const std::string& root) {
  std::vector<std::string> lines;
  for (const harness::tree_entry& e : harness::tree_entries(root)) {
    const struct stat& st = e.status;
    const std::string full = root + "/" + e.path;
    std::string line =
        e.path + " " + octal(st.st_mode) + " " + std::to_string(st.st_uid) +
        ":" + std::to_string(st.st_gid) + " inode " +
        std::to_string(st.st_ino) + " links " + std::to_string(st.st_nlink);
    if (S_ISDIR(st.st_mode)) {
      // A directory's own times change with any entry made and removed.
      lines.push_back("d " + line + (e.unlisted ? " [cannot be listed]" : ""));
    } else if (S_ISREG(st.st_mode)) {
      // An empty optional tells a file that could not be read from one with no content.
      const std::optional<std::string> bytes =
          harness::read_file_if_openable(full);
      lines.push_back("f " + line + " size " + std::to_string(st.st_size) +
                      " mtime " + times_text(st.st_mtim) + " " +
                      (bytes ? shown(*bytes) : "[unreadable]"));
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      // readlink adds no terminating null, so the string is built from the returned length; a
      // failure, -1, gives an empty target.
      const ssize_t n = readlink(full.c_str(), target, sizeof target);
      lines.push_back("l " + line + " -> " +
                      std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
    } else {
      // A fifo's times change as the test feeds it.
      lines.push_back("? " + line);
    }
  }
  // Sorting makes two snapshots comparable whatever order the entries came in. The leading letter
  // groups them by kind, then by path.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace install_test
