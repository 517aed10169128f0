// SPDX-License-Identifier: MIT
// The signals that end the process (SIGHUP, SIGINT, SIGTERM) while a new
// file is staged: what they remove first, so that an interrupted install
// leaves nothing behind, and how they are held while a name moves from one
// file to another, so that they act only once it has.
#pragma once

// Marks what a signal that ends the process removes before it does: the
// entry name in the directory dir_fd, and (directory) the directory name
// in parent_fd, which by then holds nothing else. Null forgets the mark.
// Signals that the process was started with ignored stay ignored. Call
// with the signals held, so that a handler never sees half a name.
void remove_file_on_signal(int dir_fd, const char* name);
void remove_directory_on_signal(int parent_fd, const char* name);

// Holds the ending signals; they take effect once the outermost hold ends.
class held_signals {
 public:
  held_signals();
  ~held_signals();
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;
};

// In a child about to run another program: the signal mask as it was
// before the outermost hold.
void release_held_signals();
