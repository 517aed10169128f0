// SPDX-License-Identifier: MIT
#include "pidwalk/scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "pidwalk/command_text.h"
#include "pidwalk/options.h"

namespace {

constexpr char proc_prefix[] = "/proc/";

// Room for the longest path ever built: "/proc/", ten digits, "/cmdline".
char path_buffer[25];

char text_buffer[1024];

// A /proc file open for reading, closed when the owner goes away.
// Descriptors rather than streams: a stream would allocate its record and
// buffer for each of the thousands of files probed.
struct proc_file {
  int fd;  // -1 when the file could not be opened

  explicit proc_file(const char* path) : fd(open(path, O_RDONLY | O_CLOEXEC)) {}
  ~proc_file() {
    if (fd >= 0) close(fd);
  }
  proc_file(const proc_file&) = delete;
  proc_file& operator=(const proc_file&) = delete;

  bool is_open() const { return fd >= 0; }
};

// What is shown for pid: its first argument (at most 1023 bytes), or, when
// that is empty, its stat name; null when the process has no command-line
// file.
const char* command_text(int32_t pid) {
  {
    proc_file cmdline(proc_path(pid, "cmdline"));
    if (!cmdline.is_open()) return nullptr;
    const char* text = read_text(cmdline.fd);
    if (*text) return text;
  }
  // An empty command line (a kernel thread, an exiting process, an empty
  // argument zero): the kernel's name for it, in its parentheses.
  proc_file stat(proc_path(pid, "stat"));
  return stat_name_field(read_text(stat.fd));
}

// True when /proc/<pid> cannot be made the working directory while the
// process still exists: its command-line file opens again after the failed
// change. The directory is left as the last successful change put it.
bool is_hidden(int32_t pid) {
  if (chdir(proc_path(pid)) == 0) return false;
  // A process that ended since its command-line file opened cannot be
  // entered either; asked again through the same /proc (not kill, whose
  // numbers may be another pid namespace's), it is gone rather than hidden.
  return proc_file(proc_path(pid, "cmdline")).is_open();
}

}  // namespace

// Formatted by hand: a default scan builds 33000 paths for mostly absent
// processes, and snprintf's share of that is measurable.
const char* proc_path(int32_t pid, const char* file_name) {
  assert(pid >= 0);
  char digits[10];
  int count = 0;
  for (auto value = static_cast<uint32_t>(pid); count == 0 || value;
       value /= 10)
    digits[count++] = static_cast<char>('0' + value % 10);

  char* end = path_buffer;
  memcpy(end, proc_prefix, sizeof proc_prefix - 1);
  end += sizeof proc_prefix - 1;
  while (count) *end++ = digits[--count];
  if (file_name) {
    *end++ = '/';
    size_t room = sizeof path_buffer - 1 - size_t(end - path_buffer);
    size_t length = strnlen(file_name, room);
    memcpy(end, file_name, length);
    end += length;
  }
  *end = '\0';
  return path_buffer;
}

char* read_text(int fd) {
  size_t length = 0;
  // A /proc file may hand out its text in pieces.
  while (fd >= 0 && length < sizeof text_buffer - 1) {
    char* end = text_buffer + length;
    ssize_t n = read(fd, end, sizeof text_buffer - 1 - length);
    if (n < 0) length = 0;
    if (n <= 0) break;
    length += size_t(n);
    // What is shown ends at the first zero byte: the rest is not needed.
    if (memchr(end, '\0', size_t(n))) break;
  }
  text_buffer[length] = '\0';
  return text_buffer;
}

char* skip_to_char(char* text, char c) { return strchrnul(text, c); }

char* stat_name_field(char* stat_line) {
  char* name = skip_to_char(stat_line, ' ');
  if (*name) ++name;
  *skip_to_char(name, ' ') = '\0';
  return name;
}

void scan_pids() {
  printf("Checking pids from %d to %d\n", first_pid, end_pid);
  if (show_all) fputs("  PID COMMAND\n", stdout);
  for (int32_t pid = first_pid; pid < end_pid; ++pid) {
    const char* text = command_text(pid);
    if (!text) continue;  // no such process
    bool hidden = is_hidden(pid);
    if (show_all || hidden) {
      printf("%5d ", pid);
      put_command_text(text, stdout);
      fputs(hidden ? " (hidden)\n" : "\n", stdout);
    }
  }
}
