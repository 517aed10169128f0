// SPDX-License-Identifier: MIT
#include "copy/ending_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGTERM};

// What the handlers remove: a name in a directory each.
struct removal {
  int dir_fd = -1;
  char name[NAME_MAX + 1] = "";
};
removal file_removal, directory_removal;
bool handlers_set = false;

void remove_and_die(int sig) {
  if (file_removal.name[0] != '\0')
    unlinkat(file_removal.dir_fd, file_removal.name, 0);
  if (directory_removal.name[0] != '\0')
    unlinkat(directory_removal.dir_fd, directory_removal.name, AT_REMOVEDIR);
  signal(sig, SIG_DFL);
  raise(sig);
}

void set_removal_handlers() {
  if (handlers_set) return;
  handlers_set = true;
  for (int sig : ending_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_handler = remove_and_die;
    sigemptyset(&action.sa_mask);
    for (int other : ending_signals) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
}

void mark(removal* r, int dir_fd, const char* name) {
  if (!name || strlen(name) > NAME_MAX) {
    r->name[0] = '\0';
    return;
  }
  set_removal_handlers();
  r->dir_fd = dir_fd;
  strcpy(r->name, name);
}

int hold_depth = 0;
sigset_t mask_before_holding;

}  // namespace

void remove_file_on_signal(int dir_fd, const char* name) {
  mark(&file_removal, dir_fd, name);
}

void remove_directory_on_signal(int parent_fd, const char* name) {
  mark(&directory_removal, parent_fd, name);
}

// Only the outermost hold changes the mask: the inner ones find it held.
held_signals::held_signals() {
  if (hold_depth++ > 0) return;
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : ending_signals) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &mask_before_holding);
}

held_signals::~held_signals() {
  if (--hold_depth == 0) sigprocmask(SIG_SETMASK, &mask_before_holding, nullptr);
}

void release_held_signals() {
  if (hold_depth > 0) sigprocmask(SIG_SETMASK, &mask_before_holding, nullptr);
}
