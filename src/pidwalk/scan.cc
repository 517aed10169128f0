#include "pidwalk/scan.h"

#include <unistd.h>

#include <cstdio>

#include "pidwalk/proc_file.h"
#include "pidwalk/proc_path.h"
#include "pidwalk/read_first_line.h"
#include "pidwalk/settings.h"
#include "pidwalk/skip_to_char.h"

namespace {

// What is shown for PID: its first argument (up to a line feed and at most
// 1023 bytes), or, when that is empty, its stat name; null when the process
// has no command-line file.
const char* command_text(int32_t pid) {
  {
    proc_file cmdline(proc_path(pid, "cmdline"));
    if (!cmdline.is_open()) return nullptr;
    const char* text = read_first_line(cmdline.fd);
    if (*text) return text;
  }
  // An empty command line (a kernel thread, an exiting process, an empty
  // argument zero): the kernel's name for it, in its parentheses.
  proc_file stat(proc_path(pid, "stat"));
  return stat_name_field(read_first_line(stat.fd));
}

}  // namespace

char* stat_name_field(char* stat_line) {
  char* name = skip_to_char(stat_line, ' ');
  if (*name) ++name;
  *skip_to_char(name, ' ') = '\0';
  return name;
}

bool is_hidden(int32_t pid) { return chdir(proc_path(pid)) != 0; }

void scan_pids() {
  printf("Checking pids from %d to %d\n", first_pid, end_pid);
  if (show_all) fputs("  PID COMMAND\n", stdout);
  for (int32_t pid = first_pid; pid < end_pid; ++pid) {
    const char* text = command_text(pid);
    if (!text) continue;  // no such process
    bool hidden = is_hidden(pid);
    if (show_all || hidden)
      printf("%5d %s%s\n", pid, text, hidden ? " (hidden)" : "");
  }
}
