// SPDX-License-Identifier: MIT
// Private namespaces for the tests: a mount namespace whose mounts stay in
// it, and whether this process can have one (and a pid namespace with its
// own /proc), so that a test that cannot skips saying what is missing.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <string>

namespace harness {

// Moves the calling process into a mount namespace of its own in which
// every mount is private. A fresh namespace alone is not enough: its mounts
// are copies that still share mount events with the system's, so a file
// system mounted in it could appear outside too. Every test that mounts
// anything calls this first, in the child that mounts, and mounts nothing
// when it fails:
//
//   if (!harness::enter_private_mount_namespace()) fail...;
//   mount("tmpfs", dir, "tmpfs", 0, nullptr);
//
// and the test itself starts with SKIP_UNLESS_NAMESPACES(CLONE_NEWNS). It
// also works in a chroot whose root directory is no mount point. False,
// with errno set and FAILED_STEP (if given) naming what failed, where the
// system does not allow it.
bool enter_private_mount_namespace(const char** failed_step = nullptr);

// Mounts a /proc of the caller's pid namespace over /proc, in a private
// mount namespace.
bool mount_proc();

// What this process lacks to have the namespaces that CLONE_FLAGS name as
// the tests use them (CLONE_NEWNS: with private mounts; CLONE_NEWPID: with
// a /proc of its own mounted): empty when nothing is, else a reason to skip.
// Probed once per flag set in a throwaway child.
std::string namespaces_missing(int clone_flags);

#define SKIP_UNLESS_NAMESPACES(flags)                                  \
  do {                                                                 \
    const std::string missing_ = ::harness::namespaces_missing(flags); \
    if (!missing_.empty()) GTEST_SKIP() << missing_;                   \
  } while (0)

}  // namespace harness
