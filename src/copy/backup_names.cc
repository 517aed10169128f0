// SPDX-License-Identifier: MIT
#include "copy/backup_names.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/alloc.h"
#include "support/file_names.h"

const char* backup_suffix = "~";

long (*name_length_query)(const char* directory, int name) = pathconf;

namespace {

// The name being built, in a buffer that may grow.
struct name_buffer {
  char* bytes;
  size_t size;
  size_t file_length;  // the file name that starts the buffer
  size_t base;         // offset of the file name's last component
};

// Runs fn with the path of the directory that holds the last component at
// offset base of name, by putting "." there for the duration of the call.
template <typename F>
auto with_directory_of(char* name, size_t base, F fn) {
  char saved[2] = {name[base], name[base + 1]};
  name[base] = '.';
  name[base + 1] = '\0';
  auto result = fn(static_cast<const char*>(name));
  name[base] = saved[0];
  name[base + 1] = saved[1];
  return result;
}

struct dir_closer {
  void operator()(DIR* dir) const { closedir(dir); }
};
using dir_stream = std::unique_ptr<DIR, dir_closer>;

enum scan_result {
  scan_result_none_found,   // the buffer holds NAME.~1~
  scan_result_same_length,  // as long as an existing backup's name
  scan_result_longer,       // one digit more than any existing number
};

bool is_digit(char c) { return '0' <= c && c <= '9'; }

// Leaves NAME.~N~ in the buffer, N one past the highest number of the
// NAME.~M~ entries in the file's directory (1 when there are none).
scan_result find_highest_numbered_backup(name_buffer& buffer) {
  const size_t b = component_length(buffer.bytes + buffer.base);
  dir_stream dir(with_directory_of(buffer.bytes, buffer.base, opendir));
  strcpy(buffer.bytes + buffer.file_length, ".~1~");
  if (!dir) return scan_result_none_found;

  scan_result result = scan_result_none_found;
  size_t longest = 1;
  while (const dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (entry->d_ino == 0 || strlen(name) < b + 4) continue;
    if (memcmp(name, buffer.bytes + buffer.base, b) != 0 ||
        memcmp(name + b, ".~", 2) != 0)
      continue;
    const char* digits = name + b + 2;
    if (!('1' <= digits[0] && digits[0] <= '9')) continue;
    bool all_nines = true;
    size_t length = 0;
    for (; is_digit(digits[length]); ++length)
      all_nines &= digits[length] == '9';
    if (digits[length] != '~' || digits[length + 1] != '\0') continue;
    char* number = buffer.bytes + buffer.file_length + 2;
    if (!(length > longest ||
          (length == longest && memcmp(digits, number, length) >= 0)))
      continue;

    longest = length + all_nines;
    if (buffer.size < buffer.file_length + 2 + longest + 2) {
      buffer.size = 2 * (buffer.file_length + longest + 3);
      buffer.bytes = static_cast<char*>(realloc_or_die(buffer.bytes, buffer.size));
      number = buffer.bytes + buffer.file_length + 2;
    }
    char* q = number;
    if (all_nines) *q++ = '0';
    memcpy(q, digits, length + 2);  // the digits, "~" and the zero byte
    // One more, in decimal, in place: 0999~ becomes 1000~.
    q += length;
    while (*--q == '9') *q = '0';
    ++*q;
    result = all_nines ? scan_result_longer : scan_result_same_length;
  }
  return result;
}

// The name-length limit of the directory that holds the last component at
// offset base of name; SIZE_MAX when the system knows none.
size_t name_length_limit(char* name, size_t base) {
  return with_directory_of(name, base, [](const char* directory) -> size_t {
    errno = 0;
    long limit = name_length_query(directory, _PC_NAME_MAX);
    if (limit >= 0) return static_cast<size_t>(limit);
    return errno == 0 ? SIZE_MAX : 255;
  });
}

// A last component too long for its directory becomes the file's own last
// component, cut to fit, followed by the replacement character.
void fit_name_to_directory(name_buffer& buffer, char replacement) {
  size_t base = static_cast<size_t>(final_component(buffer.bytes) - buffer.bytes);
  size_t length = component_length(buffer.bytes + base);
  // Every file system takes 14-byte names, the least that POSIX allows, so
  // only a longer component is worth asking the directory about.
  size_t limit = 255;
  if (length >= 15) limit = name_length_limit(buffer.bytes, base);
  if (length <= limit) return;

  // The file's own component, not the backup name's: a suffix holding a
  // "/" would otherwise put the cut beyond the file name.
  size_t kept = buffer.file_length - buffer.base;
  if (kept >= limit) kept = limit > 0 ? limit - 1 : 0;
  buffer.bytes[buffer.base + kept] = replacement;
  buffer.bytes[buffer.base + kept + 1] = '\0';
}

}  // namespace

char* make_backup_name(const char* file_name, backup_type method) {
  name_buffer buffer;
  buffer.file_length = strlen(file_name);
  buffer.base = static_cast<size_t>(final_component(file_name) - file_name);
  size_t suffix_size = strlen(backup_suffix) + 1;
  // Room for a suffix or for a numbered one of up to five digits; a longer
  // number grows the buffer as it is found.
  buffer.size = buffer.file_length + 1 + std::max<size_t>(suffix_size, 9);
  buffer.bytes = static_cast<char*>(alloc_or_die(buffer.size));
  memcpy(buffer.bytes, file_name, buffer.file_length + 1);

  if (method != suffixed_backups) {
    switch (find_highest_numbered_backup(buffer)) {
      case scan_result_same_length:
        return buffer.bytes;  // as long as a name the directory already has
      case scan_result_longer:
        break;
      case scan_result_none_found:
        if (method == existing_style_backups) method = suffixed_backups;
        break;
    }
  }
  if (method == suffixed_backups)
    memcpy(buffer.bytes + buffer.file_length, backup_suffix, suffix_size);
  fit_name_to_directory(buffer, '~');
  return buffer.bytes;
}

bool backup_never_replaces(backup_type method, const char* backup_name,
                           const char* file_name) {
  if (method == numbered_backups) return true;
  if (method != existing_style_backups) return false;
  // FILE_NAME.~N~
  const size_t length = strlen(file_name);
  if (strncmp(backup_name, file_name, length) != 0) return false;
  const char* p = backup_name + length;
  if (p[0] != '.' || p[1] != '~' || !('1' <= p[2] && p[2] <= '9')) return false;
  p += 3;
  while ('0' <= *p && *p <= '9') ++p;
  return p[0] == '~' && p[1] == '\0';
}
