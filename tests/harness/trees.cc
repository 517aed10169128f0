// SPDX-License-Identifier: MIT
#include "trees.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "harness.h"

namespace harness {

namespace {

// These defaults work both ways: make_tree gives them to an entry that names no mode, and line_of
// leaves out a mode that equals them. A change here alters the trees made and the listings
// together.
constexpr mode_t default_file_mode = 0644;
constexpr mode_t default_directory_mode = 0755;

// One entry line taken apart.
struct entry {
  std::string path;
  std::string kind;  // "=", "=>", "/", "->", "|", "socket", "char", "?"
  std::string value;
  std::optional<mode_t> mode;
  std::optional<std::pair<uid_t, gid_t>> owner;
  // -1 stands for no time given, so that 0, the epoch itself, can still be asked for.
  long long mtime = -1;
  int links = 0;  // the " links#N" of a listing
};

// The digits are the set allowed, so a mode can refuse 8 and 9. An empty text is refused too,
// which keeps an owner such as "1:" from counting as an attribute.
bool all_digits(const std::string& text, const char* digits) {
  return !text.empty() && text.find_first_not_of(digits) == std::string::npos;
}

// Takes "WORD VALUE" off the end of rest when it is an attribute.
bool take_attribute(std::string& rest, entry& e) {
  // The last word is the value and the one before it the name: of "= x owner 1:2 mode 0600" this
  // takes "mode" and "0600" and leaves "= x owner 1:2" for the next call.
  const size_t blank = rest.rfind(' ');
  const std::string last =
      blank == std::string::npos ? rest : rest.substr(blank + 1);
  if (last.starts_with("links#") && all_digits(last.substr(6), "0123456789")) {
    e.links = atoi(last.c_str() + 6);
    rest.erase(blank == std::string::npos ? 0 : blank);
    return true;
  }
  // A single word cannot be a name with its value, and for a blank at position 0 the "blank - 1"
  // below would wrap round.
  if (blank == std::string::npos || blank == 0) return false;
  const size_t before = rest.rfind(' ', blank - 1);
  const size_t start = before == std::string::npos ? 0 : before + 1;
  const std::string word = rest.substr(start, blank - start);
  if (word == "mode" && all_digits(last, "01234567")) {
    e.mode = static_cast<mode_t>(strtoul(last.c_str(), nullptr, 8));
  } else if (word == "owner" && last.find(':') != std::string::npos &&
             all_digits(last.substr(0, last.find(':')), "0123456789") &&
             all_digits(last.substr(last.find(':') + 1), "0123456789")) {
    // strtoul stops at the colon, so the whole word can be passed for the uid; the gid is read
    // from just behind the colon.
    e.owner = {static_cast<uid_t>(strtoul(last.c_str(), nullptr, 10)),
               static_cast<gid_t>(
                   strtoul(last.c_str() + last.find(':') + 1, nullptr, 10))};
  } else if (word == "mtime" && all_digits(last, "0123456789")) {
    e.mtime = strtoll(last.c_str(), nullptr, 10);
  } else {
    // Rest stays as it is, which ends the loop in parse. Of "= run mode fast mode 0700" only "mode
    // 0700" is taken, and "mode fast" remains part of the text.
    return false;
  }
  rest.erase(before == std::string::npos ? 0 : before);
  return true;
}

// The path ends at the first blank, so it cannot contain one. Attributes come off before the kind
// is read, which leaves just "|" of "| mode 0640". As they are taken from right to left, the
// leftmost of two equal attributes is the one that counts.
entry parse(const std::string& line) {
  entry e;
  const size_t blank = line.find(' ');
  e.path = line.substr(0, blank);
  std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
  while (take_attribute(rest, e)) {
  }
  if (e.path.ends_with('/')) {
    e.path.pop_back();
    e.kind = "/";
    return e;
  }
  const size_t kind_end = rest.find(' ');
  e.kind = rest.substr(0, kind_end);
  e.value = kind_end == std::string::npos ? "" : rest.substr(kind_end + 1);
  if (e.kind == "=" && e.value == "''") e.value.clear();
  return e;
}

// Only a backslash followed by "n" is replaced; before another character, or at the end of the
// text, a backslash stands for itself.
std::string unescaped(const std::string& text) {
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

// A digest that is the same on every architecture (64-bit FNV-1a), for
// telling long contents apart.
std::string digest(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char text[24];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string shown_content(const std::string& bytes, bool with_digest) {
  if (bytes.empty()) return "''";
  if (bytes.size() > 64)
    return "[" + std::to_string(bytes.size()) + " bytes" +
           (with_digest ? " " + digest(bytes) : "") + "]";
  return escaped(bytes);
}

// A file's bytes, its access time left as it was where the caller owns the
// file or may act for its owner.
std::optional<std::string> read_leaving_access_time(const std::string& path) {
  std::optional<std::string> bytes = read_file_if_openable(path, O_NOATIME);
  if (!bytes && errno == EPERM) bytes = read_file_if_openable(path);
  return bytes;
}

// What a listing with identities adds to an entry's line.
std::string identity_of(const struct stat& s) {
  std::string text = " inode " + std::to_string(s.st_ino) + " links " +
                     std::to_string(s.st_nlink);
  if (S_ISREG(s.st_mode)) {
    char time[48];
    snprintf(time, sizeof time, " mtime %lld.%09ld",
             static_cast<long long>(s.st_mtim.tv_sec), s.st_mtim.tv_nsec);
    text += time;
  }
  return text;
}

std::string octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The line of an entry; attributes that equal the defaults are left out.
std::string line_of(const entry& e,
                    std::optional<std::pair<uid_t, gid_t>> default_owner) {
  std::string line = e.path;
  if (e.kind == "/")
    line += "/";
  else if (e.kind == "|" || e.kind == "?" || e.kind == "socket")
    line += " " + e.kind;
  else
    line += " " + e.kind + " " + e.value;
  // Neither kind of link states a mode, just as make_tree sets none for them, so a "mode 0777"
  // written on a symbolic link disappears here.
  const bool link = e.kind == "->" || e.kind == "=>";
  const mode_t default_mode =
      e.kind == "/" ? default_directory_mode : default_file_mode;
  if (!link && e.mode && *e.mode != default_mode)
    line += " mode " + octal(*e.mode);
  // Without a default owner, as listed_entry calls this, an owner that the entry names is always
  // written.
  if (e.owner && e.owner != default_owner)
    line += " owner " + std::to_string(e.owner->first) + ":" +
            std::to_string(e.owner->second);
  if (e.links > 0) line += " links#" + std::to_string(e.links);
  if (e.mtime >= 0) line += " mtime " + std::to_string(e.mtime);
  return line;
}

// Call this straight after the failure, before another call can change errno.
std::string error_text(const std::string& what) {
  return what + ": " + strerror(errno);
}

// A socket's name must fit its address: it is bound through the
// descriptor of its directory, whatever the length of the path up there.
bool make_socket(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : path.substr(0, slash);
  const int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // For "/long/dir/s" with the directory open as descriptor 7 the address is "/proc/self/fd/7/s",
  // so only the last name counts against the size of sun_path.
  const int n = snprintf(
      address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", dir_fd,
      path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
  // snprintf returns the length it needed, so a result of the full size or more means a name cut
  // short, which must not be bound. An address built from a failed open is never used, since
  // dir_fd is tested first.
  const bool ok =
      dir_fd >= 0 && fd >= 0 && n > 0 &&
      static_cast<size_t>(n) < sizeof address.sun_path &&
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Closing the socket does not remove the name that bind made in the directory, and that name is
  // the entry wanted.
  if (fd >= 0) close(fd);
  if (dir_fd >= 0) close(dir_fd);
  return ok;
}

// Runs read with the owner's permission bits added to path's mode when a
// first attempt fails, and the mode put back after.
template <typename F>
auto with_owner_bits(const std::string& path, const struct stat& status,
                     mode_t bits, F read) {
  // The result of read must test false on failure, and read may run twice, so it has to start
  // afresh each time. For bits 0400 and a file of mode 0000, the file is 0400 during the second
  // attempt and 0000 again after it. Where the bits were already set, a retry could not help and
  // is not made.
  auto result = read();
  if (!result && (status.st_mode & bits) != bits &&
      chmod(path.c_str(), (status.st_mode | bits) & 07777) == 0) {
    result = read();
    chmod(path.c_str(), status.st_mode & 07777);
  }
  return result;
}

void collect(const std::string& root, const std::string& relative,
             const struct stat& status, std::vector<tree_entry>* out,
             bool* unlisted) {
  const std::string dir_path = relative.empty() ? root : root + "/" + relative;
  // Listing needs the read bit and reaching the members the search bit, hence 0500. All names are
  // gathered and the directory closed before the descent, so no descriptor stays open per level.
  const std::optional<std::vector<std::string>> names = with_owner_bits(
      dir_path, status, 0500, [&]() -> std::optional<std::vector<std::string>> {
        DIR* dir = opendir(dir_path.c_str());
        if (!dir) return std::nullopt;
        std::vector<std::string> found;
        while (const dirent* d = readdir(dir))
          if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
            found.push_back(d->d_name);
        closedir(dir);
        return found;
      });
  // The flag may lie inside an element of *out, and a push_back can move those elements. It must
  // therefore be written before this call adds anything, as it is here.
  if (!names) {
    *unlisted = true;
    return;
  }
  for (const std::string& name : *names) {
    tree_entry e{relative.empty() ? name : relative + "/" + name, {}};
    // lstat keeps a symbolic link an entry of its own, so one that leads to a directory is not
    // descended into.
    if (lstat((root + "/" + e.path).c_str(), &e.status) != 0) continue;
    out->push_back(e);
    if (S_ISDIR(e.status.st_mode))
      collect(root, e.path, e.status, out, &out->back().unlisted);
  }
}

}  // namespace

std::string escaped(const std::string& bytes) {
  std::string out;
  // As an unsigned value the byte 0xff compares as 255 and prints as "\xff"; a signed char would
  // be widened to a negative number.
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

// Three passes over the parsed lines: creation in the order given, then owners and modes, then
// times, both in reverse. The first failure ends the work and leaves in place what was made so
// far.
std::string make_tree(const std::string& root,
                      const std::vector<std::string>& lines, uid_t uid,
                      gid_t gid, const std::vector<std::string>& tmpfs_at) {
  std::vector<entry> entries;
  for (const std::string& line : lines) entries.push_back(parse(line));
  if (chown(root.c_str(), uid, gid) != 0) return error_text("chown " + root);
  for (const entry& e : entries) {
    const std::string path = root + "/" + e.path;
    int rc = 0;
    if (e.kind == "=") {
      rc = write_file(path, unescaped(e.value)) ? 0 : -1;
    } else if (e.kind == "=>") {
      // The target is looked up below root and must already exist, so its line has to come first.
      rc = link((root + "/" + e.value).c_str(), path.c_str());
    } else if (e.kind == "/") {
      // The directory starts as 0700 so that members can be created even where its final mode,
      // such as 0500, forbids it. A tmpfs is mounted at once, because members made earlier would
      // be hidden beneath it.
      rc = mkdir(path.c_str(), 0700);
      if (rc == 0 && std::count(tmpfs_at.begin(), tmpfs_at.end(), e.path) != 0)
        rc = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m,mode=0755");
    } else if (e.kind == "->") {
      rc = symlink(e.value.c_str(), path.c_str());
    } else if (e.kind == "|") {
      // This mode is provisional and subject to the umask; the chmod in the second pass sets the
      // final one.
      rc = mkfifo(path.c_str(), 0600);
    } else if (e.kind == "socket") {
      rc = make_socket(path) ? 0 : -1;
    } else if (e.kind == "char") {
      unsigned major_number, minor_number;
      if (sscanf(e.value.c_str(), "%u,%u", &major_number, &minor_number) != 2)
        return "bad device in " + e.path;
      rc = mknod(path.c_str(), S_IFCHR | 0600,
                 makedev(major_number, minor_number));
    } else {
      return "bad entry for " + e.path;
    }
    if (rc != 0) return error_text("creating " + e.path);
  }
  // Owners and modes from the innermost entry out, so that a directory
  // closed to its owner is closed last (a new owner clears set-id bits, so
  // it comes first); times after everything else.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    const std::string path = root + "/" + e->path;
    const auto [entry_uid, entry_gid] = e->owner.value_or(std::pair{uid, gid});
    // lchown changes a symbolic link itself, not its target. A hard link shares its inode with an
    // earlier entry, which the reverse order handles later, so that entry's owner is the one that
    // stays.
    if (lchown(path.c_str(), entry_uid, entry_gid) != 0)
      return error_text("chown " + e->path);
    // chmod would follow a symbolic link to its target, and a hard link gets its mode through the
    // entry it names.
    if (e->kind == "->" || e->kind == "=>") continue;
    const mode_t mode = e->mode.value_or(e->kind == "/" ? default_directory_mode
                                                        : default_file_mode);
    if (chmod(path.c_str(), mode) != 0) return error_text("chmod " + e->path);
  }
  // Creating a member updates its directory's time, so times can be set only once the whole tree
  // exists.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (e->mtime < 0) continue;
    const timespec times[2] = {{static_cast<time_t>(e->mtime), 0},
                               {static_cast<time_t>(e->mtime), 0}};
    if (utimensat(AT_FDCWD, (root + "/" + e->path).c_str(), times,
                  AT_SYMLINK_NOFOLLOW) != 0)
      return error_text("times of " + e->path);
  }
  return "";
}

std::vector<tree_entry> tree_entries(const std::string& root) {
  std::vector<tree_entry> entries;
  struct stat top {};
  bool unlisted = false;
  if (lstat(root.c_str(), &top) == 0)
    collect(root, "", top, &entries, &unlisted);
  // Whole paths are compared byte by byte, so "d.x" comes between "d" and "d/e", as '.' sorts
  // before '/'. listing_of must use the same order for the two listings to compare equal.
  std::sort(
      entries.begin(), entries.end(),
      [](const tree_entry& a, const tree_entry& b) { return a.path < b.path; });
  return entries;
}

std::string list_tree(const std::string& root, uid_t uid, gid_t gid,
                      listing what) {
  std::map<std::pair<dev_t, ino_t>, int> link_groups;
  std::string text;
  for (const tree_entry& t : tree_entries(root)) {
    const struct stat& s = t.status;
    const std::string path = root + "/" + t.path;
    entry e;
    e.path = t.path;
    e.mode = s.st_mode & 07777;
    e.owner = {s.st_uid, s.st_gid};
    if (S_ISDIR(s.st_mode)) {
      e.kind = "/";
    } else if (S_ISREG(s.st_mode)) {
      e.kind = "=";
      const std::optional<std::string> bytes = with_owner_bits(
          path, s, 0400, [&] { return read_leaving_access_time(path); });
      e.value = bytes ? shown_content(*bytes, what.identities)
                : what.identities
                    ? "[unreadable, " + std::to_string(s.st_size) + " bytes]"
                    : "[unreadable]";
      if (s.st_nlink > 1) {
        const auto key = std::make_pair(s.st_dev, s.st_ino);
        if (!link_groups.count(key)) {
          const int next = static_cast<int>(link_groups.size()) + 1;
          link_groups[key] = next;
        }
        e.links = link_groups[key];
      }
    } else if (S_ISLNK(s.st_mode)) {
      e.kind = "->";
      char target[8192];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      e.value = std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISFIFO(s.st_mode)) {
      e.kind = "|";
    } else if (S_ISSOCK(s.st_mode)) {
      e.kind = "socket";
    } else if (S_ISCHR(s.st_mode)) {
      e.kind = "char";
      e.value = std::to_string(major(s.st_rdev)) + "," +
                std::to_string(minor(s.st_rdev));
    } else {
      e.kind = "?";
    }
    if (what.times && !S_ISLNK(s.st_mode) &&
        !(what.identities && S_ISREG(s.st_mode)))
      e.mtime = s.st_mtim.tv_sec;
    text += line_of(e, std::pair{uid, gid}) +
            (what.identities ? identity_of(s) : "") +
            (t.unlisted ? " [unlisted]" : "") + "\n";
  }
  return text;
}

std::string listed_entry(const std::string& line) {
  entry e = parse(line);
  if (e.kind == "=") e.value = shown_content(unescaped(e.value), false);
  return line_of(e, std::nullopt);
}

std::string entry_path(const std::string& line) { return parse(line).path; }

std::string listing_of(const std::vector<std::string>& entries) {
  // The path is the sort key because the finished line would sort differently: "d/" comes after
  // "d.x = y", though the path "d" comes before "d.x".
  std::vector<std::pair<std::string, std::string>> by_path;
  for (const std::string& line : entries)
    by_path.emplace_back(entry_path(line), listed_entry(line));
  std::sort(by_path.begin(), by_path.end());
  std::string listing;
  for (const auto& [path, line] : by_path) listing += line + "\n";
  return listing;
}

}  // namespace harness
