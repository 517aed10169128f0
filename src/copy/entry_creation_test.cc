// SPDX-License-Identifier: MIT
#include "copy/entry_creation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "copy/copy_options.h"
#include "copy/engine_test_options.h"
#include "harness.h"
#include "support/diagnostics.h"

namespace {

// Both cases below need a state that no sequence of options produces from
// copy(): an existing destination left in place before a link is copied,
// and a file type the system does not have.

copy_options link_copy_options() {
  copy_options o = test_options();
  copies_as_they_are(o);
  o.follow_links = FOLLOW_NEVER;
  o.overwrite_mode = OVERWRITE_SILENTLY;
  o.only_if_newer = true;
  return o;
}

// The state of an entry that copies source to dest, the rest to be filled.
entry_state entry_copying(const char* source, const char* dest,
                          const copy_options* options, bool* into_own_subtree) {
  entry_state e{};
  e.source_name = source;
  e.dest_name = dest;
  e.options = options;
  e.into_own_subtree = into_own_subtree;
  return e;
}

// Copies the link l onto the existing link m in the child's directory.
harness::run_result copy_link_onto_existing(const std::string& dir,
                                            const char* existing_target) {
  return harness::run_in_child([=] {
    program_name = "install";
    if (chdir(dir.c_str()) != 0 || symlink("t", "l") != 0 ||
        symlink(existing_target, "m") != 0)
      return 90;
    const copy_options options = link_copy_options();
    bool into = false;
    entry_state e = entry_copying("l", "m", &options, &into);
    if (lstat("l", &e.src_status) != 0 || lstat("m", &e.dst_status) != 0)
      return 91;
    e.src_mode = e.src_status.st_mode;
    const creation_result r = create_destination_object(e);
    if (r == CREATION_FAILED) return 1;
    // A link copied gets no attributes afterwards.
    return r == CREATION_DONE && !e.keep_metadata ? 0 : 2;
  });
}

TEST(CreateDestinationObject, LinkWithTheTargetIsTheCopy) {
  harness::temp_dir dir;
  EXPECT_RUN(copy_link_onto_existing(dir.path(), "t"), 0, "", "");
}

TEST(CreateDestinationObject, LinkElsewhereIsAFailure) {
  // Same length of target, so that only the comparison of the texts tells.
  harness::temp_dir dir;
  EXPECT_RUN(copy_link_onto_existing(dir.path(), "u"), 1, "",
             "install: cannot create symbolic link `m': File exists\n");
}

TEST(CreateDestinationObject, UnknownFileTypeIsRefused) {
  harness::temp_dir dir;
  const harness::run_result r = harness::run_in_child([&] {
    program_name = "install";
    if (chdir(dir.path().c_str()) != 0) return 90;
    const copy_options options = link_copy_options();
    bool into = false;
    entry_state e = entry_copying("odd", "copy", &options, &into);
    e.dest_absent = true;
    e.src_status.st_mode = 0644;  // no file type at all
    e.src_mode = e.src_status.st_mode;
    const creation_result result = create_destination_object(e);
    struct stat status;
    if (lstat("copy", &status) == 0) return 92;
    return result == CREATION_FAILED ? 0 : 1;
  });
  EXPECT_RUN(r, 0, "", "install: `odd' has unknown file type\n");
}

}  // namespace
