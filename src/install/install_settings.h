// SPDX-License-Identifier: MIT
// The settings that every step of install reads: what the command line
// asked for, fixed once at start-up and read-only afterwards.
#pragma once

#include <sys/types.h>

struct install_settings {
  const char* requested_owner = nullptr;      // -o
  const char* requested_group = nullptr;      // -g
  uid_t target_uid = static_cast<uid_t>(-1);  // -1: leave unchanged
  gid_t target_gid = static_cast<gid_t>(-1);  // -1: leave unchanged
  mode_t file_mode = 0755;
  mode_t directory_mode = 0755;
  mode_t directory_mode_mentioned = 07777;  // the bits that -m names
  bool strip_after_copy = false;
  const char* strip_program = "strip";  // what -s runs: --strip-program
  bool directories_only = false;
  bool compare_before_copy = false;  // -C: a destination that matches stays
  // More than one file goes into one directory: staging them in a private
  // directory there pays for making it.
  bool several_files = false;
};

inline install_settings current_settings;
