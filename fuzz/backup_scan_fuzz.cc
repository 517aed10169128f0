// SPDX-License-Identifier: MIT
// Backup names over a directory made from the input: the numbered scan
// must find one more than the highest NAME.~N~ whatever else the directory
// holds, the suffixed and existing methods must choose as promised, an
// over-long name must be cut to the directory's limit, and nothing on disk
// may change.
// Input: a byte choosing method, directory prefix and name-length limit, a
// byte for the limit, then fields separated by "/": the file's name, the
// backup suffix, and up to 12 directory entries (an entry starting with
// byte 1 stands for the file's name followed by the rest of the entry).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "copy/backup_names.h"
#include "fixture_dir.h"

namespace {

std::string scan_dir;       // the private directory, also the working one
std::string scan_dir_name;  // its last component

struct {
  long value;
  int error;
  int calls;
  std::string asked;
} limit;

long fake_name_length(const char* directory, int name) {
  if (name != _PC_NAME_MAX) abort();
  ++limit.calls;
  limit.asked = directory;
  errno = limit.error;
  return limit.value;
}

[[noreturn]] void fail(const char* what, const std::string& file,
                       const std::string& got, const std::string& expected) {
  fprintf(stderr,
          "backup name property broken: %s\nfile: \"%s\"\ngot: \"%s\"\n"
          "expected: \"%s\"\n",
          what, file.c_str(), got.c_str(), expected.c_str());
  abort();
}

bool is_digit(char c) { return '0' <= c && c <= '9'; }

// The number of a numbered backup of component, or "" for any other name.
std::string backup_number(const std::string& entry,
                          const std::string& component) {
  std::string head = component + ".~";
  if (entry.compare(0, head.size(), head) != 0) return "";
  std::string rest = entry.substr(head.size());
  if (rest.size() < 2 || rest[0] < '1' || rest[0] > '9' || rest.back() != '~')
    return "";
  std::string digits = rest.substr(0, rest.size() - 1);
  for (char c : digits)
    if (!is_digit(c)) return "";
  return digits;
}

bool number_less(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string plus_one(std::string n) {
  size_t i = n.size();
  while (i > 0 && n[i - 1] == '9') n[--i] = '0';
  if (i == 0) return "1" + n;
  ++n[i - 1];
  return n;
}

struct expectation {
  std::string name;
  size_t candidate_length;  // of the last component before any cut
  bool query_allowed;
};

expectation expected_name(const std::string& prefix,
                          const std::string& component,
                          const std::string& suffix, backup_type method,
                          const std::set<std::string>& entries) {
  std::string file = prefix + component;
  std::string highest;
  bool scanned_dir_exists = prefix != "missing/";
  if (method != suffixed_backups && scanned_dir_exists) {
    for (const std::string& e : entries) {
      std::string n = backup_number(e, component);
      if (!n.empty() && (highest.empty() || number_less(highest, n)))
        highest = n;
    }
  }
  std::string candidate;
  if (!highest.empty()) {
    std::string next = plus_one(highest);
    candidate = file + ".~" + next + "~";
    if (next.size() == highest.size())
      return {candidate, candidate.size() - prefix.size(), false};
  } else if (method == numbered_backups) {
    candidate = file + ".~1~";
  } else {
    candidate = file + suffix;
  }

  size_t length = candidate.size() - prefix.size();
  size_t max = 255;
  if (length >= 15) {
    if (limit.value >= 0)
      max = static_cast<size_t>(limit.value);
    else if (limit.error == 0)
      max = SIZE_MAX;
  }
  if (length <= max) return {candidate, length, true};
  size_t kept = component.size();
  if (kept >= max) kept = max > 0 ? max - 1 : 0;
  return {prefix + component.substr(0, kept) + "~", length, true};
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    fields.push_back(s.substr(start, slash - start));
    if (slash == std::string::npos) return fields;
    start = slash + 1;
  }
}

// What the directory holds besides "." and "..".
std::set<std::string> listing() {
  std::set<std::string> names;
  DIR* dir = opendir(".");
  if (!dir) abort();
  while (const dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.insert(e->d_name);
  closedir(dir);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scan_dir = enter_fixture_directory("backup_scan_fuzz");
  scan_dir_name = scan_dir.substr(scan_dir.rfind('/') + 1);
  name_length_query = fake_name_length;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const backup_type methods[] = {suffixed_backups, existing_style_backups,
                                 numbered_backups};
  backup_type method = methods[(data[0] & 3) % 3];
  const std::string prefixes[] = {"", "./", "../" + scan_dir_name + "/",
                                  "missing/"};
  const std::string& prefix = prefixes[(data[0] >> 2) & 3];
  const long limits[] = {255, 14, 15, 0, data[1], data[1] + 200L, -1, -1};
  unsigned which = (data[0] >> 4) & 7;
  limit = {limits[which], which == 7 ? EINVAL : 0, 0, {}};

  std::vector<std::string> fields = split(std::string(
      reinterpret_cast<const char*>(data + 2), size - 2));
  std::string component = fields[0].c_str();
  std::string suffix = fields.size() > 1 ? fields[1].c_str() : "~";

  std::set<std::string> entries;
  for (size_t i = 2; i < fields.size() && i < 14; ++i) {
    std::string entry = fields[i].c_str();
    if (!entry.empty() && entry[0] == '\1') entry = component + entry.substr(1);
    if (entry.empty() || entry == "." || entry == ".." || entry.size() > 255)
      continue;
    if (mknod(entry.c_str(), S_IFREG | 0600, 0) == 0 || errno == EEXIST)
      entries.insert(entry);
  }

  std::string file = prefix + component;
  backup_suffix = suffix.c_str();
  char* made = make_backup_name(file.c_str(), method);
  std::string got = made;
  free(made);
  backup_suffix = "~";

  if (listing() != entries) fail("the directory changed", file, got, "");
  for (const std::string& e : entries) unlink(e.c_str());

  // A name without a last component of its own is beyond what install
  // passes; it only has to survive.
  if (component.empty()) return 0;
  expectation want = expected_name(prefix, component, suffix, method, entries);
  if (got != want.name) fail("unexpected backup name", file, got, want.name);
  if (want.query_allowed && want.candidate_length >= 15 && limit.calls != 1)
    fail("limit not asked exactly once for a long name", file, got,
         want.name);
  if (limit.calls > 0) {
    if (!want.query_allowed || want.candidate_length < 15)
      fail("limit asked for a short or existing-length name", file, got,
           want.name);
    if (limit.asked != prefix + ".")
      fail("limit asked of another directory", file, limit.asked,
           prefix + ".");
  }
  return 0;
}
