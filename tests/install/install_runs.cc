// SPDX-License-Identifier: MIT
#include "install_runs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

namespace {

// A digest that is the same on every architecture, for listing large files.
std::string digest(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char text[24];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string shown(const std::string& bytes) {
  const bool printable = std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return c == '\n' || (c >= 0x20 && c < 0x7f);
  });
  if (bytes.size() > 64 || !printable)
    return "[" + std::to_string(bytes.size()) + " bytes " + digest(bytes) + "]";
  std::string out;
  for (char c : bytes) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

std::string octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string times_text(const struct timespec& t) {
  char text[48];
  snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(t.tv_sec),
           t.tv_nsec);
  return text;
}

void snapshot_into(const std::string& root, const std::string& relative,
                   std::vector<std::string>* lines) {
  const std::string path = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    lines->push_back(relative + " [cannot be listed]");
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    const std::string full = root + "/" + rel;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    std::string line = rel + " " + octal(st.st_mode) + " " +
                       std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid) + " inode " +
                       std::to_string(st.st_ino) + " links " +
                       std::to_string(st.st_nlink);
    if (S_ISDIR(st.st_mode)) {
      // A directory's own times change with any entry made and removed.
      lines->push_back("d " + line);
      snapshot_into(root, rel, lines);
    } else if (S_ISREG(st.st_mode)) {
      const std::optional<std::string> bytes =
          harness::read_file_if_openable(full);
      lines->push_back("f " + line + " size " + std::to_string(st.st_size) +
                       " mtime " + times_text(st.st_mtim) + " " +
                       (bytes ? shown(*bytes) : "[unreadable]"));
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(full.c_str(), target, sizeof target);
      lines->push_back("l " + line + " -> " +
                       std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
    } else {
      // A fifo's times change as the test feeds it.
      lines->push_back("? " + line);
    }
  }
}

}  // namespace

namespace install_test {

namespace {

std::vector<std::string> words(const std::string& line, size_t count,
                               std::string* rest) {
  std::vector<std::string> result;
  size_t start = 0;
  while (result.size() < count && start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    result.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  *rest = start <= line.size() ? line.substr(start) : "";
  return result;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string escape(const std::string& bytes) {
  if (bytes.size() > 64) return "[" + std::to_string(bytes.size()) + " bytes]";
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

mode_t octal(const std::string& text) {
  return static_cast<mode_t>(strtoul(text.c_str(), nullptr, 8));
}

std::string octal_text(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

void list_into(const std::string& root, const std::string& relative, uid_t uid,
               gid_t gid, std::vector<std::string>* lines) {
  const std::string dir_path = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(dir_path.c_str());
  struct stat dir_status;
  // A directory that its owner may not read is still shown.
  const bool unlocked = !dir && errno == EACCES &&
                        stat(dir_path.c_str(), &dir_status) == 0 &&
                        chmod(dir_path.c_str(), dir_status.st_mode | 0500) == 0;
  if (unlocked) dir = opendir(dir_path.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  closedir(dir);
  if (unlocked) chmod(dir_path.c_str(), dir_status.st_mode & 07777);
  for (const std::string& name : names) {
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    const std::string path = root + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string owner;
    if (st.st_uid != uid || st.st_gid != gid)
      owner = " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    const std::string mode = octal_text(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      lines->push_back("l " + rel + " " +
                       std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
    } else if (S_ISDIR(st.st_mode)) {
      lines->push_back("d " + rel + " " + mode + owner);
      list_into(root, rel, uid, gid, lines);
    } else if (S_ISREG(st.st_mode)) {
      std::optional<std::string> bytes = harness::read_file_if_openable(path);
      // A file that its owner may not read is still shown.
      if (!bytes && chmod(path.c_str(), st.st_mode | 0400) == 0) {
        bytes = harness::read_file_if_openable(path);
        chmod(path.c_str(), st.st_mode & 07777);
      }
      const std::string content = escape(bytes.value_or("[unreadable]"));
      lines->push_back("f " + rel + " " + mode + owner +
                       (content.empty() ? "" : " " + content));
    } else {
      lines->push_back("? " + rel + " " + mode + owner);
    }
  }
}

std::string name_in(const std::string& line) {
  std::string rest;
  const std::vector<std::string> w = words(line, 2, &rest);
  return w.size() > 1 ? w[1] : line;
}

// A file's entry as a listing shows it: a long content becomes its size.
std::string as_listed(const std::string& line) {
  if (!line.starts_with("f ")) return line;
  std::string rest;
  const std::vector<std::string> w = words(line, 3, &rest);
  if (w.size() < 3 || rest.empty()) return line;
  return w[0] + " " + w[1] + " " + w[2] + " " + escape(unescape(rest));
}

std::string joined_sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end(),
            [](const std::string& a, const std::string& b) {
              return name_in(a) < name_in(b);
            });
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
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

void make_tree(const std::string& root,
               const std::vector<std::string>& entries) {
  // Modes last and deepest first, so that a read-only directory can be filled.
  std::vector<std::pair<std::string, mode_t>> modes;
  for (const std::string& entry : entries) {
    std::string rest;
    const std::vector<std::string> w = words(entry, 2, &rest);
    ASSERT_EQ(w.size(), 2u) << entry;
    const std::string path = root + "/" + w[1];
    std::string content;
    const std::string mode = words(rest, 1, &content)[0];
    bool ok = true;
    if (w[0] == "d") {
      ok = mkdir(path.c_str(), 0700) == 0;
      modes.emplace_back(path, octal(mode));
    } else if (w[0] == "f") {
      ok = harness::write_file(path, unescape(content));
      modes.emplace_back(path, octal(mode));
    } else if (w[0] == "p") {
      ok = mkfifo(path.c_str(), 0600) == 0;
      modes.emplace_back(path, octal(mode));
    } else if (w[0] == "l") {
      ok = symlink(rest.c_str(), path.c_str()) == 0;
    } else {
      FAIL() << "unknown entry " << entry;
    }
    ASSERT_TRUE(ok) << entry << ": " << strerror(errno);
  }
  for (auto it = modes.rbegin(); it != modes.rend(); ++it)
    ASSERT_EQ(chmod(it->first.c_str(), it->second), 0) << it->first;
}

std::string list_tree(const std::string& root, uid_t uid, gid_t gid) {
  std::vector<std::string> lines;
  list_into(root, "", uid, gid, &lines);
  return joined_sorted(lines);
}

std::string expected_tree(const std::vector<std::string>& fixture,
                          const std::vector<std::string>& changes) {
  std::map<std::string, std::string> by_name;
  for (const std::string& line : fixture)
    by_name[name_in(line)] = as_listed(line);
  for (const std::string& change : changes) {
    if (change.starts_with("-")) {
      const std::string gone = change.substr(1);
      for (auto it = by_name.begin(); it != by_name.end();)
        it = it->first == gone || it->first.starts_with(gone + "/")
                 ? by_name.erase(it)
                 : std::next(it);
    } else {
      by_name[name_in(change)] = as_listed(change);
    }
  }
  std::vector<std::string> lines;
  for (const auto& [name, line] : by_name) lines.push_back(line);
  return joined_sorted(lines);
}

std::string at(const std::string& text, const std::string& dir) {
  std::string out = text;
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
  if (!c.cwd.empty()) spec.cwd = dir + "/" + c.cwd;
  // A variable of the case replaces the default of that name.
  for (const std::string& e : c.env) {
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
  const harness::run_result result = harness::run(case_spec(dir, c, who));
  return report(result, list_tree(dir, uid_of(who), gid_of(who)),
                c.inspect ? c.inspect(dir) : "");
}

void give_tree(const std::string& root, uid_t uid, gid_t gid) {
  ASSERT_EQ(lchown(root.c_str(), uid, gid), 0)
      << root << ": " << strerror(errno);
  struct stat st;
  if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // lchown keeps the modes of directories; of files it clears set-id bits,
  // which no fixture relies on.
  DIR* dir = opendir(root.c_str());
  ASSERT_NE(dir, nullptr) << root;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  closedir(dir);
  for (const std::string& name : names) give_tree(root + "/" + name, uid, gid);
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
      make_tree(dir.path(), fixture);
      if (prepare) prepare(dir.path());
      if (who == runner::USER && harness::is_root())
        give_tree(dir.path(), harness::unprivileged_uid,
                  harness::unprivileged_gid);
      std::vector<std::string> changes;
      for (const std::string& change : c.changes)
        changes.push_back(at(change, dir.path()));
      EXPECT_EQ(run_case(dir.path(), c, who),
                report(c.status, at(c.out, dir.path()), at(c.err, dir.path()),
                       expected_tree(fixture, changes), c.inspected));
      ++ran;
    }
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
  snapshot_into(root, "", &lines);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}


}  // namespace install_test
