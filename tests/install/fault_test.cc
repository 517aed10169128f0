// SPDX-License-Identifier: MIT
// Faults injected into install: whichever watched call fails, install says
// so, names the file and exits 1, and the destination and its backup are
// exactly as they were; wherever the process dies, the destination holds
// the old or the whole new file, a backup keeps the old content when the
// new one has the name, and at most the one staged file is left.
//
// A preloaded library (fault_shim.cc) counts the calls of each kind that
// install makes on the files of the run's tree. A clean run of each case
// gives the count; then the case runs once for every N up to it with the
// Nth call failing.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "install_runs.h"

namespace {

using namespace std::chrono_literals;

const std::string install_path = harness::program_path("install");

std::string pattern(const std::string& word, size_t size) {
  std::string text;
  while (text.size() < size) text += word;
  text.resize(size);
  return text;
}

// Larger than one copy buffer, so that reading and writing take two calls
// each; the old contents are no prefix of the new.
const std::string new_one = pattern("first new content\n", 12000);
const std::string new_two = pattern("second new content\n", 12000);
const std::string old_one = "old one\n";
const std::string old_two = "old two\n";

// A sparse source: data, then a hole up to its end, so that the copy ends
// by setting the length.
constexpr size_t sparse_head = 4096;
constexpr size_t sparse_size = 262144;

std::string sparse_content(const std::string& data) {
  return data.substr(0, sparse_head) + std::string(sparse_size - sparse_head, '\0');
}

// Unlike the harness's reader: it never waits on a fifo, and a failed read
// is no content.
bool read_file(const std::string& path, std::string* content) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  content->clear();
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    content->append(buffer, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

bool write_sparse(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), sparse_head) == static_cast<ssize_t>(sparse_head) &&
            ftruncate(fd, sparse_size) == 0;
  return close(fd) == 0 && ok;
}

bool is_sparse(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 &&
         static_cast<int64_t>(st.st_blocks) < st.st_size / 512;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every entry below root, by its name relative to root.
void list_entries(const std::string& root, const std::string& relative,
                  std::set<std::string>* names) {
  DIR* dir = opendir((relative.empty() ? root : root + "/" + relative).c_str());
  if (!dir) return;
  std::vector<std::string> found;
  while (dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      found.push_back(relative.empty() ? e->d_name : relative + "/" + e->d_name);
  closedir(dir);
  for (const std::string& name : found) {
    names->insert(name);
    if (is_directory(root + "/" + name)) list_entries(root, name, names);
  }
}

// One file that install copies.
struct operand {
  std::string source, dest;
  const std::string* data;  // the source's content (or its sparse head)
  const std::string* old;   // what dest holds before, or none
};

// What a backup name holds before the run, where the scenario has one.
const std::string older = "older backup\n";

struct scenario {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> dirs;  // made before the run
  std::vector<operand> operands;
  bool backup;
  std::string suffix = "~";  // of the backup name
  mode_t mode = 0755;        // that install gives
  bool older_backup = false;  // each dest's backup name holds "older"
  // With -s: a strip in bin/ that rewrites the file through a new one, as
  // the real one does.
  bool strip = false;
  std::vector<std::string> acl_dirs = {};  // made with a default access list

  std::string backup_of(const std::string& dest) const { return dest + suffix; }
};

const std::vector<scenario>& scenarios() {
  static const std::vector<scenario> all = {
      {"over a file", {"src1", "dest"}, {}, {{"src1", "dest", &new_one, &old_one}}, false},
      {"over a file with -b", {"-b", "src1", "dest"}, {},
       {{"src1", "dest", &new_one, &old_one}}, true},
      {"over a file with numbered backups", {"--backup=numbered", "src1", "dest"}, {},
       {{"src1", "dest", &new_one, &old_one}}, true, ".~1~"},
      // The older generation waits aside until the new one has the name.
      {"over a file and its older backup with -b", {"-b", "src1", "dest"}, {},
       {{"src1", "dest", &new_one, &old_one}}, true, "~", 0755, true},
      // A mode that the access list cannot carry whole.
      {"with a set-user-id mode", {"-m", "4755", "src1", "dest"}, {},
       {{"src1", "dest", &new_one, &old_one}}, false, "~", 04755},
      {"into a directory", {"-t", "inst", "src1", "src2"}, {"inst"},
       {{"src1", "inst/src1", &new_one, &old_one},
        {"src2", "inst/src2", &new_two, &old_two}},
       false},
      {"into a directory with -b", {"-b", "-t", "inst", "src1", "src2"}, {"inst"},
       {{"src1", "inst/src1", &new_one, &old_one},
        {"src2", "inst/src2", &new_two, &old_two}},
       true},
      {"with -D", {"-D", "src1", "x/y/dest"}, {},
       {{"src1", "x/y/dest", &new_one, nullptr}}, false},
      {"with -D and -b over a file", {"-D", "-b", "src1", "x/y/dest"}, {"x", "x/y"},
       {{"src1", "x/y/dest", &new_one, &old_one}}, true},
      // Stripped in a private directory, then finished and put in place.
      {"stripped over a file with -b", {"-s", "-b", "src1", "dest"}, {},
       {{"src1", "dest", &new_one, &old_one}}, true, "~", 0755, false, true},
      // The new file inherits an extended list, which the mode replaces.
      {"under a default access list", {"src1", "acl/dest"}, {"acl"},
       {{"src1", "acl/dest", &new_one, &old_one}}, false, "~", 0755, false, false,
       {"acl"}},
  };
  return all;
}

const scenario& scenario_named(const std::string& name) {
  for (const scenario& sc : scenarios())
    if (sc.name == name) return sc;
  abort();
}

// What "unchanged" compares: the very file, with its mode and times.
std::string identity_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "absent";
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
         std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// What a run's tree holds and may hold.
struct workspace {
  harness::temp_dir top;
  std::string root;  // the tree install works in, resolved
  std::string log;   // the shim's log, outside the tree
  const scenario* sc;
  bool sparse;
  std::vector<std::string> before;  // identity_of each dest, then its backup

  workspace(const scenario& s, bool sparse_sources) : sc(&s), sparse(sparse_sources) {
    mkdir((top / "w").c_str(), 0755);
    char* resolved = realpath((top / "w").c_str(), nullptr);
    root = resolved ? resolved : top / "w";
    free(resolved);
    log = top / "log";
  }

  std::string path(const std::string& name) const { return root + "/" + name; }

  std::string source_content(const operand& op) const {
    return sparse ? sparse_content(*op.data) : *op.data;
  }

  bool make() {
    bool ok = true;
    for (const std::string& d : sc->dirs) ok = ok && mkdir(path(d).c_str(), 0755) == 0;
    for (const std::string& d : sc->acl_dirs)
      ok = ok && install_test::give_default_list(path(d));
    if (sc->strip)
      ok = ok && install_test::write_stand_in(path("bin"),
                                              install_test::strip_body::rewrites);
    for (const operand& op : sc->operands) {
      ok = ok && (sparse ? write_sparse(path(op.source), *op.data)
                         : harness::write_file(path(op.source), *op.data));
      if (op.old) ok = ok && harness::write_file(path(op.dest), *op.old);
      if (sc->older_backup)
        ok = ok && harness::write_file(path(sc->backup_of(op.dest)), older);
      before.push_back(identity_of(path(op.dest)));
      before.push_back(identity_of(path(sc->backup_of(op.dest))));
    }
    return ok;
  }

  // The names that may be there after any run.
  std::set<std::string> allowed() const {
    std::set<std::string> names(sc->dirs.begin(), sc->dirs.end());
    if (sc->strip) names.insert({"bin", "bin/strip"});
    for (const operand& op : sc->operands) {
      names.insert(op.source);
      names.insert(op.dest);
      if (sc->backup) names.insert(sc->backup_of(op.dest));
      for (size_t slash = op.dest.find('/'); slash != std::string::npos;
           slash = op.dest.find('/', slash + 1))
        names.insert(op.dest.substr(0, slash));
    }
    return names;
  }
};

std::string directory_of(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// The private directory that install stages the copies of a directory's
// destinations in: ".install-staging." and six letters, in that directory.
bool is_private_dir(const std::string& name) {
  const std::string base = name.substr(directory_of(name).size());
  return base.starts_with(".install-staging.") &&
         base.size() == sizeof ".install-staging." - 1 + 6;
}

// A name that install stages a copy of dest under (or keeps what it
// replaced under): unnamed (the shim sees "#INODE"), hidden beside it and
// marked with the start of its name, or in a private directory beside it
// under its own name or such a hidden one.
bool staged_name_of(const std::string& name, const std::string& dest) {
  const std::string dir = directory_of(dest);
  if (!name.starts_with(dir)) return false;
  std::string base = name.substr(dir.size());
  const std::string last = dest.substr(dir.size());
  const size_t slash = base.find('/');
  if (slash != std::string::npos) {
    if (!is_private_dir(dir + base.substr(0, slash))) return false;
    base = base.substr(slash + 1);
    if (base == last) return true;
  }
  return base.find('/') == std::string::npos &&
         (base.starts_with("#") || base.starts_with("." + last.substr(0, 32) + "."));
}

// One line of the shim's log.
struct logged_call {
  std::string kind, function, access, target, outcome;
  long seq = 0;
};

std::vector<logged_call> read_log(const std::string& log, const std::string& root) {
  std::vector<logged_call> calls;
  std::string text;
  if (!read_file(log, &text)) return calls;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    logged_call c;
    words >> c.kind >> c.seq >> c.function >> c.access >> c.target >> c.outcome;
    if (c.target.starts_with(root + "/")) c.target = c.target.substr(root.size() + 1);
    // A directory read through its descriptor is the directory.
    if (c.target.ends_with("/.")) c.target.resize(c.target.size() - 2);
    calls.push_back(c);
  }
  return calls;
}

// The calls of kind, or all of them when kind is empty.
long count_of(const std::vector<logged_call>& calls, const std::string& kind) {
  return std::count_if(calls.begin(), calls.end(), [&](const logged_call& c) {
    return kind.empty() || c.kind == kind;
  });
}

std::string describe_log(const std::vector<logged_call>& calls) {
  std::string text;
  for (const logged_call& c : calls)
    text += "  " + c.kind + " " + std::to_string(c.seq) + " " + c.function + " " +
            c.access + " " + c.target + " " + c.outcome + "\n";
  return text;
}

// What a watched failure is allowed to lead to.
enum class verdict {
  FAILS,     // status 1 with a message that names the file and the error
  MAY_PASS,  // an error that install handles: status 0, or 1 naming the file
  PASSES,    // an error that install works around: status 0
  // A clean-up after success: status 1 with a message that names what is
  // left and the error, and every file installed.
  LEAVES_BEHIND,
};

// What the shim makes of a call besides failing it (as it spells them).
constexpr int short_transfer = -1;  // half the bytes
constexpr int zero_transfer = -2;   // none, and a result of 0

struct fault_row {
  std::string kind;
  int error;
  int reported = 0;  // the error the message gives, when not error itself
  verdict expected = verdict::FAILS;
  bool sparse_source = false;
  bool kernel_copy = true;    // false: data goes through read and write
  bool unnamed_files = true;  // false: copies are staged under hidden names
  bool unnamed_links = true;  // false: unnamed files cannot be linked
  bool exchange = true;       // false: the file system cannot exchange names
  bool noreplace = true;      // false: nor refuse to replace one
  bool links = true;          // false: it has no hard links
  bool change_group = false;  // -g with the caller's group: a change of owner
  // A clean-up that fails leaves what it would have removed.
  bool may_leave_staged = false;
};

std::string fault_text(int error) {
  return error == short_transfer ? "short"
         : error == zero_transfer ? "zero"
                                  : std::to_string(error);
}

int reported_error(const fault_row& row) {
  return row.reported != 0 ? row.reported : row.error;
}

std::string row_name(const fault_row& row) {
  if (row.error == short_transfer) return row.kind + " moving half the bytes";
  if (row.error == zero_transfer) return row.kind + " moving nothing";
  return row.kind + " failing with " + strerrorname_np(row.error);
}

// A failure that loses nothing, so that install may go on: the close of a
// directory (the saved working directory, one passed on the way down); the
// making of a directory that exists already, which is then entered; the
// making or opening of a private staging directory, whose place the
// destination's own directory then takes; the reading of a directory for
// the staging directories that killed installs left.
bool harmless(const logged_call& c, const workspace& ws) {
  if (c.kind == "mkdir")
    return is_private_dir(c.target) ||
           std::find(ws.sc->dirs.begin(), ws.sc->dirs.end(), c.target) != ws.sc->dirs.end();
  const std::string as_directory = c.target == "." ? "" : c.target + "/";
  const bool holds_a_destination =
      std::any_of(ws.sc->operands.begin(), ws.sc->operands.end(),
                  [&](const operand& op) { return directory_of(op.dest) == as_directory; });
  if (c.kind == "open" && (is_private_dir(c.target) || holds_a_destination))
    return true;
  return c.kind == "close" &&
         (is_directory(ws.path(c.target)) || is_private_dir(c.target));
}

bool unnamed(const std::string& target) {
  return target.substr(directory_of(target).size()).starts_with("#");
}

// The operand that a watched call worked on, or -1. A hidden staged name
// carries the start of its destination's name; an unnamed staged file, or
// a directory that several destinations share, belongs to the operand whose
// source was opened last before the call.
int operand_of(const logged_call& call, const std::vector<logged_call>& calls,
               const scenario& sc) {
  const std::string& target = call.target;
  for (size_t i = 0; i < sc.operands.size(); ++i) {
    const operand& op = sc.operands[i];
    if (target == op.source || target == op.dest || target == sc.backup_of(op.dest) ||
        (staged_name_of(target, op.dest) && !unnamed(target)))
      return static_cast<int>(i);
  }
  int current = -1;
  for (const logged_call& c : calls) {
    if (c.seq == call.seq && c.kind == call.kind) break;
    for (size_t i = 0; i < sc.operands.size(); ++i)
      if (c.kind == "open" && c.target == sc.operands[i].source)
        current = static_cast<int>(i);
  }
  for (size_t i = 0; i < sc.operands.size(); ++i) {
    const operand& op = sc.operands[i];
    if (unnamed(target) || target == "." || op.dest.starts_with(target + "/") ||
        (is_private_dir(target) && directory_of(target) == directory_of(op.dest)))
      return current >= 0 ? current : static_cast<int>(i);
  }
  return -1;
}

// The names under which a message may speak of the file a call worked on.
// copy_file_range does not tell which side failed: the engine names the
// source or the destination by the error. A staged copy, its backup name
// and a directory on the way to a destination (the working directory "."
// included) are reported as the destination.
std::vector<std::string> names_for(const logged_call& c,
                                   const std::vector<logged_call>& calls,
                                   const workspace& ws) {
  std::vector<std::string> names = {c.target};
  const int i = operand_of(c, calls, *ws.sc);
  if (i >= 0) {
    const operand& op = ws.sc->operands[i];
    if (c.kind == "copy_file_range") names.push_back(op.source);
    if (staged_name_of(c.target, op.dest) || c.target == ws.sc->backup_of(op.dest))
      names.push_back(op.dest);
  }
  if (is_directory(ws.path(c.target)) || is_private_dir(c.target))
    for (const operand& op : ws.sc->operands)
      if (c.target == "." || op.dest.starts_with(c.target + "/") ||
          (is_private_dir(c.target) && directory_of(c.target) == directory_of(op.dest)))
        names.push_back(op.dest);
  return names;
}

// A diagnostic line that names one of the names: quoted, or (for the
// leading directories of -D) bare before the error text.
bool names_file(const std::string& err, const std::vector<std::string>& names,
                const std::string& error_text) {
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("install: ")) continue;
    if (!error_text.empty() && !line.ends_with(": " + error_text)) continue;
    for (const std::string& name : names)
      if (line.find("`" + name + "'") != std::string::npos ||
          line.find(" " + name + ": ") != std::string::npos)
        return true;
  }
  return false;
}

enum class content { ABSENT, OLD, OLDER, NEW, PARTIAL, OTHER };

const char* content_name(content c) {
  switch (c) {
    case content::ABSENT: return "absent";
    case content::OLD: return "the old content";
    case content::OLDER: return "the older backup";
    case content::NEW: return "the new content";
    case content::PARTIAL: return "part of the new content";
    case content::OTHER: return "something else";
  }
  return "?";
}

content content_of(const std::string& path, const std::string& wanted,
                   const std::string* old) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return content::ABSENT;
  std::string text;
  if (!S_ISREG(st.st_mode) || !read_file(path, &text)) return content::OTHER;
  if (text == wanted) return content::NEW;
  if (old && text == *old) return content::OLD;
  if (text == older) return content::OLDER;
  if (wanted.starts_with(text)) return content::PARTIAL;
  return content::OTHER;
}

// How far a run may have gone with one operand.
enum class allowance {
  COMPLETE,   // it succeeded
  UNCHANGED,  // it failed: the destination and its backup are as they were
  WHOLE,      // either of those two: ended by a signal that install holds
              // while a name moves
  ANYWHERE,   // the process died, or a second failure kept the first from
              // being undone
  // The same where the file system cannot exchange names: the backup
  // generation being replaced may wait aside, so that the backup name is
  // free.
  ANYWHERE_BUT_ASIDE,
  // And where it has no links either, the name itself may be free for a
  // moment, the old file under its backup name.
  ANYWHERE_BUT_FREE,
};

// What is wrong with one operand after a run, or nothing.
std::string check_operand(const workspace& ws, size_t index, allowance how) {
  const operand& op = ws.sc->operands[index];
  const std::string wanted = ws.source_content(op);
  std::string problems;
  std::string source;
  if (!read_file(ws.path(op.source), &source) || source != wanted)
    problems += op.source + " (the source) was changed\n";
  const std::string backup_name = ws.sc->backup_of(op.dest);
  const content d = content_of(ws.path(op.dest), wanted, op.old);
  const content b = content_of(ws.path(backup_name), wanted, op.old);
  const content old = op.old ? content::OLD : content::ABSENT;
  const content backup_before = ws.sc->older_backup ? content::OLDER : content::ABSENT;
  const content backup_after = ws.sc->backup && op.old ? content::OLD : backup_before;
  bool fine = false;
  switch (how) {
    case allowance::COMPLETE:
      fine = d == content::NEW && b == backup_after;
      break;
    case allowance::UNCHANGED:
      fine = identity_of(ws.path(op.dest)) == ws.before[2 * index] &&
             identity_of(ws.path(backup_name)) == ws.before[2 * index + 1] &&
             d == old && b == backup_before;
      break;
    case allowance::WHOLE:
      fine = (d == old && b == backup_before) || (d == content::NEW && b == backup_after);
      break;
    case allowance::ANYWHERE:
    case allowance::ANYWHERE_BUT_ASIDE:
    case allowance::ANYWHERE_BUT_FREE:
      // The new file may wait under the backup name for the old one.
      fine = (d == old && (b == backup_before || b == content::NEW ||
                           (ws.sc->backup && b == content::OLD))) ||
             (d == content::NEW && b == backup_after);
      if (how != allowance::ANYWHERE)
        fine = fine || (d == old && b == content::ABSENT);
      if (how == allowance::ANYWHERE_BUT_FREE)
        fine = fine || (d == content::ABSENT && ws.sc->backup && b == old);
      break;
  }
  if (!fine)
    problems += op.dest + " holds " + content_name(d) + " and " + backup_name +
                " holds " + content_name(b) + " (" + identity_of(ws.path(op.dest)) +
                ", " + identity_of(ws.path(backup_name)) + ")\n";
  // Only a complete file takes the name: it has its final mode at once.
  struct stat st;
  if (d == content::NEW && stat(ws.path(op.dest).c_str(), &st) == 0 &&
      (st.st_mode & 07777) != ws.sc->mode)
    problems += op.dest + " has mode " + std::to_string(st.st_mode & 07777) +
                " (decimal)\n";
  return problems;
}

// Anything but the scenario's own names is a stray, except that up to
// staged_allowed staged copies (or older backups kept aside) may be left,
// and where any may, the private staging directory that holds them.
std::string check_no_strays(const workspace& ws, std::set<std::string> allowed,
                            int staged_allowed = 0) {
  std::set<std::string> found;
  list_entries(ws.root, "", &found);
  std::string problems;
  for (const std::string& name : found) {
    if (allowed.count(name)) continue;
    if (staged_allowed > 0 && is_private_dir(name)) continue;
    const bool staged = std::any_of(
        ws.sc->operands.begin(), ws.sc->operands.end(),
        [&](const operand& op) { return staged_name_of(name, op.dest); });
    if (staged && staged_allowed-- > 0) continue;
    problems += "stray entry " + name + "\n";
  }
  return problems;
}

// Where install finds strip: the scenario's stand-in, where it has one.
std::string search_path(const workspace& ws) {
  return ws.sc->strip ? install_test::path_first(ws.path("bin"))
                      : "PATH=/usr/bin:/bin";
}

harness::run_spec shim_spec(const workspace& ws, std::vector<std::string> args,
                            const fault_row& row) {
  harness::run_spec spec;
  spec.program = install_path;
  args.insert(args.begin(), "install");
  spec.argv = args;
  spec.cwd = ws.root;
  spec.env.push_back("LD_PRELOAD=" FAULT_SHIM_PATH);
  // The sanitizer runtime would insist on being loaded first.
  spec.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  spec.env.push_back("FAULT_ROOT=" + ws.root);
  spec.env.push_back("FAULT_LOG=" + ws.log);
  if (!row.kernel_copy) spec.env.push_back("FAULT_NO_KERNEL_COPY=1");
  if (!row.unnamed_files) spec.env.push_back("FAULT_NO_UNNAMED_FILES=1");
  if (!row.unnamed_links) spec.env.push_back("FAULT_NO_UNNAMED_LINKS=1");
  if (!row.exchange) spec.env.push_back("FAULT_NO_EXCHANGE=1");
  if (!row.noreplace) spec.env.push_back("FAULT_NO_NOREPLACE=1");
  if (!row.links) spec.env.push_back("FAULT_NO_LINKS=1");
  spec.env[0] = search_path(ws);
  return spec;
}

std::vector<std::string> args_for(const scenario& sc, const fault_row& row) {
  std::vector<std::string> args = sc.args;
  if (row.change_group)
    args.insert(args.begin(), {"-g", std::to_string(getgid())});
  return args;
}

// One run of install with its tree, started and later checked.
struct job {
  std::unique_ptr<workspace> ws;
  harness::run_spec spec;
  harness::run_result result;
  std::string title;
};

// Runs every job, several at once; each has its deadline.
void run_all(std::vector<job>& jobs) {
  constexpr size_t at_once = 12;
  for (size_t start = 0; start < jobs.size(); start += at_once) {
    const size_t end = std::min(jobs.size(), start + at_once);
    std::vector<harness::running> running;
    for (size_t i = start; i < end; ++i) running.push_back(harness::spawn(jobs[i].spec));
    for (size_t i = start; i < end; ++i)
      jobs[i].result = harness::wait(running[i - start]);
  }
}

std::string context(const job& j) {
  std::string args;
  for (size_t i = 1; i < j.spec.argv.size(); ++i) args += " " + j.spec.argv[i];
  std::string env;
  for (const std::string& e : j.spec.env)
    if (e.starts_with("FAULT_AT=") || e.starts_with("FAULT_KILL_AT=") ||
        e.starts_with("FAULT_NO_"))
      env += e + " ";
  return j.title + ": " + env + "install" + args + "\n" +
         harness::describe(j.result) + "\nstdout: \"" + j.result.out + "\"\ncalls:\n" +
         describe_log(read_log(j.ws->log, j.ws->root));
}

// Checks a run in which nothing was made to fail.
std::string check_clean(const job& j) {
  std::string problems;
  if (!j.result.exited || j.result.status != 0 || !j.result.err.empty())
    problems += "a clean run did not succeed quietly\n";
  for (size_t i = 0; i < j.ws->sc->operands.size(); ++i)
    problems += check_operand(*j.ws, i, allowance::COMPLETE);
  return problems + check_no_strays(*j.ws, j.ws->allowed());
}

std::string check_fault(const job& j, const fault_row& row) {
  const workspace& ws = *j.ws;
  const scenario& sc = *ws.sc;
  const harness::run_result& r = j.result;
  if (!r.exited) return "install did not exit\n";
  if (r.status != 0 && r.status != 1) return "exit status " + std::to_string(r.status) + "\n";

  const std::vector<logged_call> calls = read_log(ws.log, ws.root);
  const auto fault = std::find_if(calls.begin(), calls.end(), [](const logged_call& c) {
    return c.outcome.starts_with("fault=");
  });
  if (fault == calls.end()) return "the call to fail was not made\n";

  std::string problems;
  verdict expected = row.expected;
  if (expected == verdict::FAILS && harmless(*fault, ws)) expected = verdict::MAY_PASS;
  if (expected == verdict::PASSES && r.status != 0) problems += "install gave up\n";
  const bool leaves = expected == verdict::LEAVES_BEHIND;
  if ((expected == verdict::FAILS || leaves) && r.status != 1)
    problems += "the failure went unreported\n";
  if (r.status == 1) {
    const std::string error_text =
        expected == verdict::FAILS || leaves ? strerror(reported_error(row)) : "";
    if (!names_file(r.err, names_for(*fault, calls, ws), error_text))
      problems += "no message names " + fault->target +
                  (error_text.empty() ? "" : " with \"" + error_text + "\"") + "\n";
    // Nothing is claimed for what did not happen.
    if (!r.out.empty()) problems += "a failed run printed \"" + r.out + "\"\n";
  } else if (!r.err.empty()) {
    problems += "a diagnostic came with status 0\n";
  }

  const int failed_operand = operand_of(*fault, calls, sc);
  for (size_t i = 0; i < sc.operands.size(); ++i) {
    const bool failed = r.status == 1 && !leaves &&
                        (failed_operand < 0 || failed_operand == static_cast<int>(i));
    problems += check_operand(ws, i, failed ? allowance::UNCHANGED : allowance::COMPLETE);
  }
  return problems +
         check_no_strays(ws, ws.allowed(), row.may_leave_staged || leaves ? 1 : 0);
}

// A job on a fresh tree for the scenario, install to run with the shim.
job shim_job(const scenario& sc, const fault_row& row, std::string title) {
  job j;
  j.ws = std::make_unique<workspace>(sc, row.sparse_source);
  EXPECT_TRUE(j.ws->make()) << sc.name;
  j.spec = shim_spec(*j.ws, args_for(sc, row), row);
  j.title = std::move(title);
  return j;
}

// Runs every scenario clean, checks that, and counts its watched calls of
// kind (of any kind: empty); then runs it once for every N up to that count
// with setting(N) in its environment. Returns those runs, unchecked.
std::vector<job> rerun_at_every_call(const fault_row& row, const std::string& kind,
                                     const std::string& what,
                                     const std::function<std::string(long)>& setting) {
  std::vector<job> clean;
  for (const scenario& sc : scenarios()) clean.push_back(shim_job(sc, row, sc.name));
  run_all(clean);

  std::vector<job> reruns;
  for (const job& c : clean) {
    EXPECT_EQ(check_clean(c), "") << context(c);
    const long count = count_of(read_log(c.ws->log, c.ws->root), kind);
    for (long n = 1; n <= count; ++n) {
      job j = shim_job(*c.ws->sc, row, c.title + ", " + what + " at call " + std::to_string(n));
      j.spec.env.push_back(setting(n));
      reruns.push_back(std::move(j));
    }
  }
  run_all(reruns);
  return reruns;
}

// Every scenario with each of the calls of the row's kind failing in turn.
// Returns how many faults were injected.
long expect_faults_handled(const fault_row& row) {
  const std::vector<job> faulty =
      rerun_at_every_call(row, row.kind, row_name(row), [&](long n) {
        return "FAULT_AT=" + row.kind + ":" + std::to_string(n) + ":" + fault_text(row.error);
      });
  for (const job& j : faulty) EXPECT_EQ(check_fault(j, row), "") << context(j);
  return static_cast<long>(faulty.size());
}

struct Fault : testing::TestWithParam<fault_row> {};

TEST_P(Fault, LosesNothing) {
  const fault_row& row = GetParam();
  harness::temp_dir probe;
  if (row.sparse_source &&
      (!write_sparse(probe / "f", new_one) || !is_sparse(probe / "f")))
    GTEST_SKIP() << "the file system of TMPDIR keeps no holes";
  if (row.kind == "acl" && !install_test::give_default_list(probe.path()))
    GTEST_SKIP() << "the file system of TMPDIR has no access control lists";
  // Every kind is met by some scenario, so the row tests something.
  EXPECT_GT(expect_faults_handled(row), 0) << "install made no " << row.kind << " call";
}

const fault_row rows[] = {
    {.kind = "open", .error = EMFILE},
    // Worked around where it can be: a working directory that cannot be
    // opened is left by a child process, a directory that cannot be read is
    // still entered.
    {.kind = "open", .error = EACCES, .expected = verdict::MAY_PASS},
    {.kind = "read", .error = EIO, .kernel_copy = false},
    {.kind = "read", .error = EINTR, .expected = verdict::PASSES, .kernel_copy = false},
    {.kind = "read", .error = short_transfer, .expected = verdict::PASSES,
     .kernel_copy = false},
    {.kind = "write", .error = ENOSPC, .kernel_copy = false},
    {.kind = "write", .error = EIO, .kernel_copy = false},
    {.kind = "write", .error = EINTR, .expected = verdict::PASSES, .kernel_copy = false},
    {.kind = "write", .error = short_transfer, .expected = verdict::PASSES,
     .kernel_copy = false},
    // A write that writes nothing means a full disk.
    {.kind = "write", .error = zero_transfer, .reported = ENOSPC, .kernel_copy = false},
    {.kind = "copy_file_range", .error = ENOSPC},
    {.kind = "copy_file_range", .error = EIO},
    {.kind = "copy_file_range", .error = EINTR, .expected = verdict::PASSES},
    {.kind = "copy_file_range", .error = short_transfer, .expected = verdict::PASSES},
    // Files the kernel cannot copy between go through read and write.
    {.kind = "copy_file_range", .error = EXDEV, .expected = verdict::PASSES},
    {.kind = "copy_file_range", .error = zero_transfer, .expected = verdict::PASSES},
    {.kind = "ftruncate", .error = EIO, .sparse_source = true},
    {.kind = "chmod", .error = EPERM},
    {.kind = "chown", .error = EPERM, .change_group = true},
    {.kind = "acl", .error = EIO},
    // Where access control lists are missing, a mode change does instead.
    {.kind = "acl", .error = EOPNOTSUPP, .expected = verdict::PASSES},
    {.kind = "rename", .error = EIO},
    // The old file vanished meanwhile: the new one takes the free name, or
    // (with a backup to make) finds it taken again and gives up.
    {.kind = "rename", .error = ENOENT, .expected = verdict::MAY_PASS},
    // A file system that cannot exchange two names, or refuse to replace
    // one, gets links instead; a plain rename that fails so fails.
    {.kind = "rename", .error = EINVAL, .expected = verdict::MAY_PASS},
    {.kind = "link", .error = EIO},
    {.kind = "link", .error = ENOSPC},
    // A name taken meanwhile: another hidden name, another number, or (for
    // the destination itself) a replacement after all.
    {.kind = "link", .error = EEXIST, .expected = verdict::MAY_PASS},
    // Older kernels let only the privileged link an unnamed file by its
    // descriptor alone; its entry in /proc serves everyone.
    {.kind = "link", .error = ENOENT, .expected = verdict::PASSES},
    // Removed only once the new file has the name: what the old file, the
    // older backup or the staging directory leaves stays, and is named. A
    // name that is gone already is as good as removed.
    {.kind = "unlink", .error = EACCES, .expected = verdict::LEAVES_BEHIND},
    {.kind = "unlink", .error = ENOENT, .expected = verdict::PASSES,
     .may_leave_staged = true},
    {.kind = "mkdir", .error = EACCES},
    {.kind = "mkdir", .error = ENOSPC},
    {.kind = "close", .error = EIO},
    // Where the file system has no unnamed files, the copy is made under a
    // hidden name, which no failure leaves behind.
    {.kind = "open", .error = EACCES, .expected = verdict::MAY_PASS, .unnamed_files = false},
    {.kind = "write", .error = ENOSPC, .kernel_copy = false, .unnamed_files = false},
    {.kind = "rename", .error = EIO, .unnamed_files = false},
    {.kind = "rename", .error = EINVAL, .expected = verdict::MAY_PASS, .unnamed_files = false},
    {.kind = "close", .error = EIO, .unnamed_files = false},
    // Where an unnamed file cannot be linked (an older kernel, an ordinary
    // user, no /proc), its data goes into a named one.
    {.kind = "open", .error = EMFILE, .unnamed_links = false},
    {.kind = "write", .error = ENOSPC, .kernel_copy = false, .unnamed_links = false},
    {.kind = "rename", .error = EIO, .unnamed_links = false},
    // A file system that cannot exchange keeps the old file by a second
    // link; one that cannot refuse a rename either links instead; one
    // without links renames the old file away.
    {.kind = "rename", .error = EIO, .exchange = false},
    {.kind = "link", .error = EIO, .exchange = false},
    {.kind = "link", .error = EEXIST, .expected = verdict::MAY_PASS, .exchange = false},
    {.kind = "unlink", .error = EACCES, .expected = verdict::LEAVES_BEHIND, .exchange = false},
    {.kind = "rename", .error = EIO, .exchange = false, .noreplace = false},
    {.kind = "link", .error = EIO, .exchange = false, .noreplace = false},
    {.kind = "rename", .error = EIO, .exchange = false, .noreplace = false, .links = false},
};

// Named after the call and the error, as CopyFileRangeEXDEV or ReadShort,
// with "Rw" where data goes through read and write, "Hidden" where the
// copy is staged under a hidden name, and "NoUl", "NoX", "NoNr", "NoLn"
// where unnamed files cannot be linked, names cannot be exchanged or
// refused, or files have no links: short enough for one line of the run's
// report.
std::string case_name(const testing::TestParamInfo<fault_row>& p) {
  const fault_row& row = p.param;
  std::string name;
  bool word_start = true;
  for (char c : row.kind) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    name += word_start ? static_cast<char>(toupper(c)) : c;
    word_start = false;
  }
  const std::string error = row.error > 0 ? strerrorname_np(row.error)
                            : row.error == short_transfer ? "Short"
                                                          : "Zero";
  return name + error + (row.kernel_copy ? "" : "Rw") +
         (row.unnamed_files ? "" : "Hidden") + (row.unnamed_links ? "" : "NoUl") +
         (row.exchange ? "" : "NoX") + (row.noreplace ? "" : "NoNr") +
         (row.links ? "" : "NoLn");
}

INSTANTIATE_TEST_SUITE_P(Every, Fault, testing::ValuesIn(rows), case_name);

// Two failures in one run.
struct double_fault {
  std::string scenario;
  std::string faults;  // as FAULT_AT
  bool kernel_copy;
  std::string err;
  allowance how;  // for every operand
};

TEST(DoubleFault, StillNoLoss) {
  const std::vector<double_fault> cases = {
      // The new file cannot be taken away from the backup name: the old one
      // keeps its own name, and install says why.
      {"over a file with -b", "rename:@dest~:" + std::to_string(EIO) + ",unlink:@dest~:" +
                                  std::to_string(EIO),
       true, "install: cannot backup `dest': Input/output error\n", allowance::ANYWHERE},
      // Without access control lists the mode change must do, and fails.
      {"over a file with -b", "acl:1:" + std::to_string(EOPNOTSUPP) + ",chmod:1:" +
                                  std::to_string(EPERM),
       true, "install: cannot change permissions of `dest': Operation not permitted\n",
       allowance::UNCHANGED},
      // The child that makes the directories in place of an unopenable
      // working directory fails; the parent then installs nothing.
      {"with -D", "open:@.:" + std::to_string(EACCES) + ",mkdir:@x/y:" + std::to_string(EACCES),
       true, "install: cannot create directory x/y: Permission denied\n",
       allowance::UNCHANGED},
      // Each operand fails in its own way; each is reported.
      {"into a directory with -b", "write:1:" + std::to_string(ENOSPC) +
                                       ",rename:@inst/src2~:" + std::to_string(EIO),
       false,
       "install: writing `inst/src1': No space left on device\n"
       "install: cannot backup `inst/src2': Input/output error\n",
       allowance::UNCHANGED},
  };
  for (const double_fault& c : cases) {
    const scenario& sc = scenario_named(c.scenario);
    const fault_row row{.kind = "", .error = 0, .kernel_copy = c.kernel_copy};
    job j;
    j.ws = std::make_unique<workspace>(sc, false);
    ASSERT_TRUE(j.ws->make());
    j.spec = shim_spec(*j.ws, sc.args, row);
    j.spec.env.push_back("FAULT_AT=" + c.faults);
    j.title = sc.name;
    j.result = harness::run(j.spec);
    std::string problems;
    if (!j.result.exited || j.result.status != 1 || j.result.err != c.err)
      problems += "expected status 1 and \"" + c.err + "\"\n";
    for (size_t i = 0; i < sc.operands.size(); ++i)
      problems += check_operand(*j.ws, i, c.how);
    EXPECT_EQ(problems + check_no_strays(*j.ws, j.ws->allowed()), "") << context(j);
  }
}

// Killed just before each watched call in turn, install leaves the old or
// the whole new file under the name, the old one under its backup name
// when the new one has the name, and at most one staged file besides. Data goes both through
// the kernel's copy and through reads and writes, to be killed between
// those too.
TEST(KilledInstall, BeforeEveryCall) {
  const fault_row by_kernel{.kind = "", .error = 0};
  const fault_row by_read_and_write{.kind = "", .error = 0, .kernel_copy = false};
  const fault_row under_hidden_name{.kind = "", .error = 0, .unnamed_files = false};
  const fault_row without_exchange{.kind = "", .error = 0, .exchange = false};
  const fault_row without_links{
      .kind = "", .error = 0, .exchange = false, .noreplace = false, .links = false};
  for (const fault_row* row : {&by_kernel, &by_read_and_write, &under_hidden_name,
                               &without_exchange, &without_links}) {
    const std::vector<job> killed = rerun_at_every_call(
        *row, "", "killed", [](long n) { return "FAULT_KILL_AT=" + std::to_string(n); });
    ASSERT_FALSE(killed.empty());
    for (const job& j : killed) {
      std::string problems;
      if (j.result.exited || j.result.signal != SIGKILL) problems += "not killed\n";
      const bool fallback = !row->exchange;
      const allowance how = !row->links  ? allowance::ANYWHERE_BUT_FREE
                            : fallback  ? allowance::ANYWHERE_BUT_ASIDE
                                        : allowance::ANYWHERE;
      for (size_t i = 0; i < j.ws->sc->operands.size(); ++i)
        problems += check_operand(*j.ws, i, how);
      // Without an exchange a second link keeps the old file meanwhile.
      problems += check_no_strays(*j.ws, j.ws->allowed(), fallback ? 2 : 1);
      EXPECT_EQ(problems, "") << context(j);
    }
  }
}

// Sent SIGTERM just before each watched call in turn, install ends by that
// signal with every operand whole: the old file and its backup as they
// were, or the new file in place with the old one as its backup. What it
// staged and kept aside is gone, and so is its private directory: a name
// that is moving, and the removal of what it replaced, finish first.
TEST(TerminatedInstall, AtEveryCallLeavesWholeFilesOnly) {
  const fault_row row{.kind = "", .error = 0};
  const std::vector<job> terminated = rerun_at_every_call(
      row, "", "terminated", [](long n) {
        return "FAULT_KILL_AT=" + std::to_string(n) + ":" + std::to_string(SIGTERM);
      });
  ASSERT_FALSE(terminated.empty());
  for (const job& j : terminated) {
    std::string problems;
    if (j.result.exited || j.result.signal != SIGTERM) problems += "not ended by SIGTERM\n";
    for (size_t i = 0; i < j.ws->sc->operands.size(); ++i)
      problems += check_operand(*j.ws, i, allowance::WHOLE);
    EXPECT_EQ(problems + check_no_strays(*j.ws, j.ws->allowed()), "") << context(j);
  }
}

// A source that comes slowly through a fifo; install is killed after
// several delays, wherever it then is.
TEST(KilledInstall, WhileCopyingSlowly) {
  const std::vector<std::chrono::milliseconds> delays = {0ms, 1ms, 2ms, 3ms, 5ms,
                                                         8ms, 13ms, 21ms, 34ms};
  const std::string chunk = pattern("slowly fed\n", 500);
  for (const auto delay : delays) {
    harness::temp_dir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_TRUE(harness::write_file(dir / "dest", old_one));
    // Held open for writing, so that install's open does not wait and its
    // reads wait for the next piece instead of ending.
    const int feed = open((dir / "fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    harness::run_spec spec;
    spec.program = install_path;
    spec.argv = {"install", "-b", "fifo", "dest"};
    spec.cwd = dir.path();
    harness::running child = harness::spawn(spec);
    const auto start = std::chrono::steady_clock::now();
    bool sent_kill = false;
    // 40 pieces fit the pipe's buffer, so feeding never blocks.
    for (int piece = 0; piece < 40 && !sent_kill; ++piece) {
      if (std::chrono::steady_clock::now() - start >= delay) {
        kill(child.pid, SIGKILL);
        sent_kill = true;
        break;
      }
      ASSERT_EQ(write(feed, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      std::this_thread::sleep_for(1ms);
    }
    if (!sent_kill) kill(child.pid, SIGKILL);
    const harness::run_result r = harness::wait(child);
    close(feed);
    EXPECT_TRUE(!r.exited && r.signal == SIGKILL) << harness::describe(r);
    std::string dest, backup;
    const bool has_dest = read_file(dir / "dest", &dest);
    const bool has_backup = read_file(dir / "dest~", &backup);
    const bool kept = (has_dest && dest == old_one && !has_backup) ||
                      (has_backup && backup == old_one && (!has_dest || dest != old_one));
    EXPECT_TRUE(kept) << "killed after " << delay.count() << " ms: dest "
                      << (has_dest ? "\"" + dest.substr(0, 40) + "\"" : "absent")
                      << ", dest~ " << (has_backup ? "\"" + backup + "\"" : "absent");
    std::set<std::string> found;
    list_entries(dir.path(), "", &found);
    for (const std::string& name : found)
      EXPECT_TRUE(name == "fifo" || name == "dest" || name == "dest~")
          << "stray entry " << name << " after " << delay.count() << " ms";
  }
}

// Ended by a signal while it copies from a slow fifo, install leaves the
// old file as it was and no staged copy behind: an unnamed one goes with
// the process, a hidden one is removed before the signal takes effect.
TEST(TerminatedInstall, LeavesNoStagedCopy) {
  const std::string chunk = pattern("slowly fed\n", 500);
  for (const bool unnamed : {true, false}) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed, " : "hidden name, ") + strsignal(sig));
      harness::temp_dir dir;
      ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
      ASSERT_TRUE(harness::write_file(dir / "dest", old_one));
      struct stat before;
      ASSERT_EQ(lstat((dir / "dest").c_str(), &before), 0);
      // Held open for writing: install's reads wait for the next piece.
      const int feed = open((dir / "fifo").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(feed, 0);
      ASSERT_EQ(write(feed, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      harness::run_spec spec;
      spec.program = install_path;
      spec.argv = {"install", "fifo", "dest"};
      spec.cwd = dir.path();
      if (!unnamed)
        spec.env = {"LD_PRELOAD=" FAULT_SHIM_PATH, "ASAN_OPTIONS=verify_asan_link_order=0",
                    "FAULT_NO_UNNAMED_FILES=1"};
      harness::running child = harness::spawn(spec);
      // Until the copy has begun: the fifo's first piece has been read.
      for (int waited = 0; waited < 5000; ++waited) {
        int queued = 0;
        if (ioctl(feed, FIONREAD, &queued) == 0 && queued == 0) break;
        std::this_thread::sleep_for(1ms);
      }
      std::this_thread::sleep_for(20ms);
      kill(child.pid, sig);
      const harness::run_result r = harness::wait(child);
      close(feed);
      EXPECT_TRUE(!r.exited && r.signal == sig) << harness::describe(r);
      std::string dest;
      struct stat after;
      EXPECT_TRUE(read_file(dir / "dest", &dest) && dest == old_one &&
                  lstat((dir / "dest").c_str(), &after) == 0 &&
                  after.st_ino == before.st_ino);
      std::set<std::string> found;
      list_entries(dir.path(), "", &found);
      EXPECT_EQ(found, (std::set<std::string>{"dest", "fifo"}));
    }
  }
}

// Disk full: a small file system of its own in a private mount namespace.
struct full_case {
  std::string name;
  std::string mount_options;
  bool backup;
  std::string message;
};

// In a child with its own mount namespace: mounts the small file system,
// runs install onto it and reports what is wrong (nothing: status 0).
int install_onto_full_disk(const std::string& dir, const full_case& c) {
  const std::string mnt = dir + "/mnt";
  if (!harness::enter_private_mount_namespace() ||
      mount("tmpfs", mnt.c_str(), "tmpfs", 0, c.mount_options.c_str()) != 0) {
    fprintf(stderr, "mounting: %s\n", strerror(errno));
    return 2;
  }
  if (!harness::write_file(mnt + "/dest", old_one)) {
    fprintf(stderr, "cannot write the old file\n");
    return 2;
  }
  harness::run_spec spec;
  spec.program = install_path;
  spec.argv = {"install", "src", "mnt/dest"};
  if (c.backup) spec.argv.insert(spec.argv.begin() + 1, "-b");
  spec.cwd = dir;
  const harness::run_result r = harness::run(spec);
  std::string problems;
  if (!r.exited || r.status != 1 || r.err != c.message)
    problems += "expected status 1 and \"" + c.message + "\", got " +
                harness::describe(r) + "\n";
  std::string source, dest, backup;
  read_file(dir + "/src", &source);
  const bool has_dest = read_file(mnt + "/dest", &dest);
  const bool has_backup = read_file(mnt + "/dest~", &backup);
  if (c.backup && !(has_dest && dest == old_one && !has_backup))
    problems += "the old file is not in place\n";
  if (!c.backup && !(has_dest && dest == old_one && !has_backup))
    problems += "the old file is not in place\n";
  std::set<std::string> found;
  list_entries(mnt, "", &found);
  for (const std::string& name : found)
    if (name != "dest") problems += "stray entry " + name + "\n";
  fputs(problems.c_str(), stderr);
  return problems.empty() ? 0 : 1;
}

TEST(DiskFull, OldFileSurvives) {
  SKIP_UNLESS_NAMESPACES(CLONE_NEWNS);
  const std::vector<full_case> cases = {
      {"no room for the data, with -b", "size=64k", true,
       "install: writing `mnt/dest': No space left on device\n"},
      {"no room for the data", "size=64k", false,
       "install: writing `mnt/dest': No space left on device\n"},
      // The root directory and the old file take the two inodes.
      {"no inode for the new file, with -b", "nr_inodes=2", true,
       "install: cannot create regular file `mnt/dest': No space left on device\n"},
  };
  for (const full_case& c : cases) {
    harness::temp_dir dir;
    ASSERT_EQ(mkdir((dir / "mnt").c_str(), 0755), 0);
    ASSERT_TRUE(harness::write_file(dir / "src", pattern("a large source\n", 1 << 20)));
    const harness::run_result r =
        harness::run_in_child([&] { return install_onto_full_disk(dir.path(), c); });
    EXPECT_TRUE(r.exited && r.status == 0) << c.name << ": " << harness::describe(r);
  }
}

// Verbose output that cannot be written: the files are installed, then
// install reports the loss at exit.
TEST(LostOutput, VerboseReportsWriteError) {
  struct output_case {
    harness::stream out;
    std::string message;
  };
  const std::vector<output_case> cases = {
      {harness::stream::CLOSED, "install: write error: Bad file descriptor\n"},
      {harness::stream::DEV_FULL, "install: write error: No space left on device\n"},
  };
  for (const output_case& c : cases) {
    for (const scenario& sc : scenarios()) {
      workspace ws(sc, false);
      ASSERT_TRUE(ws.make());
      harness::run_spec spec;
      spec.program = install_path;
      spec.argv = {"install", "-v"};
      spec.argv.insert(spec.argv.end(), sc.args.begin(), sc.args.end());
      spec.cwd = ws.root;
      spec.out = c.out;
      spec.env[0] = search_path(ws);
      const harness::run_result r = harness::run(spec);
      const std::string what = sc.name + ", " + c.message;
      // -D reports the directories it makes on standard error.
      std::string err = r.err;
      for (size_t at; (at = err.find("install: creating directory")) != std::string::npos;)
        err.erase(at, err.find('\n', at) + 1 - at);
      EXPECT_TRUE(r.exited && r.status == 1) << what << harness::describe(r);
      EXPECT_EQ(err, c.message) << what;
      std::string problems;
      for (size_t i = 0; i < sc.operands.size(); ++i)
        problems += check_operand(ws, i, allowance::COMPLETE);
      EXPECT_EQ(problems + check_no_strays(ws, ws.allowed()), "") << what;
    }
  }
}

// A strip that dies by a signal ends install at once: the old file is back
// under its name, no backup is left, and later operands are not installed.
TEST(KilledStrip, EndsTheRun) {
  for (const char* sig : {"KILL", "TERM", "HUP"}) {
    const scenario& sc = scenario_named("into a directory with -b");
    workspace ws(sc, false);
    ASSERT_TRUE(ws.make());
    ASSERT_TRUE(install_test::write_stand_in(
        ws.path("bin"), install_test::strip_body::killed_by(sig)));
    harness::run_spec spec;
    spec.program = install_path;
    spec.argv = {"install", "-s"};
    spec.argv.insert(spec.argv.end(), sc.args.begin(), sc.args.end());
    spec.cwd = ws.root;
    spec.env = {install_test::path_first(ws.path("bin")), "LC_ALL=C"};
    SCOPED_TRACE(sig);
    EXPECT_RUN(harness::run(spec), 1, "", "install: strip failed\n");
    std::string problems;
    for (size_t i = 0; i < sc.operands.size(); ++i)
      problems += check_operand(ws, i, allowance::UNCHANGED);
    std::set<std::string> allowed = ws.allowed();
    allowed.insert({"bin", "bin/strip"});
    EXPECT_EQ(problems + check_no_strays(ws, allowed), "") << sig;
  }
}

}  // namespace
