// SPDX-License-Identifier: MIT
#include "copy/copy_options.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "copy/engine_test_options.h"
#include "harness.h"

namespace {

// The numbers are part of the record's contract with its callers.
static_assert(disabled_backups == 0 && numbered_backups == 3);
static_assert(FOLLOW_NEVER == 2 && FOLLOW_ARGUMENTS == 3 && FOLLOW_ALWAYS == 4);
static_assert(OVERWRITE_SILENTLY == 1 && OVERWRITE_NEVER == 2 &&
              OVERWRITE_ASK == 3 && OVERWRITE_DEFAULT == 4);
static_assert(SPARSE_NEVER == 1 && SPARSE_AUTO == 2 && SPARSE_ALWAYS == 3);

// A valid record one step from two violations: the backup type is at the top of its range, and
// hard_link is already set, so setting symbolic_link alone breaks the rule that the two exclude
// each other.
copy_options sound_record() {
  copy_options o = test_options();
  o.backup_type = numbered_backups;
  o.hard_link = true;
  return o;
}

TEST(ValidOptions, AcceptsEveryValueAtItsBounds) {
  for (sparse_choice sparse : {SPARSE_NEVER, SPARSE_AUTO, SPARSE_ALWAYS}) {
    for (backup_type backup : {disabled_backups, numbered_backups}) {
      copy_options o = sound_record();
      o.sparse_mode = sparse;
      o.backup_type = backup;
      EXPECT_TRUE(valid_options(&o));
    }
  }
  // sound_record() covers a hard link alone; this is the other permitted half of the pair, a
  // symbolic link alone.
  copy_options o = sound_record();
  o.hard_link = false;
  o.symbolic_link = true;
  EXPECT_TRUE(valid_options(&o));
}

// One way to break a record. The expression must match the text passed to REQUIRE in valid_options
// letter for letter, so the two change together.
struct violation {
  const char* what;
  void (*spoil)(copy_options*);
  const char* expression;
  // Passes null in place of the record; spoil still runs on the local one and so needs a body even
  // then.
  bool null_record;
};

const violation violations[] = {
    {"no record", [](copy_options*) {}, "co != ((void *)0)", true},
    {"backup type 4",
     [](copy_options* o) { o->backup_type = static_cast<backup_type>(4); },
     "((unsigned int) (co->backup_type) <= numbered_backups)", false},
    {"sparse mode 0",
     [](copy_options* o) { o->sparse_mode = static_cast<sparse_choice>(0); },
     "((co->sparse_mode) == SPARSE_NEVER || (co->sparse_mode) == SPARSE_AUTO "
     "|| (co->sparse_mode) == SPARSE_ALWAYS)",
     false},
    {"sparse mode 4",
     [](copy_options* o) { o->sparse_mode = static_cast<sparse_choice>(4); },
     "((co->sparse_mode) == SPARSE_NEVER || (co->sparse_mode) == SPARSE_AUTO "
     "|| (co->sparse_mode) == SPARSE_ALWAYS)",
     false},
    {"both link kinds", [](copy_options* o) { o->symbolic_link = true; },
     "!(co->hard_link && co->symbolic_link)", false},
    // The checks run in order: the first broken one is the one reported.
    {"backup type and sparse mode both broken",
     [](copy_options* o) {
       // 7 is above 3, so the backup clause ends the process before the sparse and link clauses
       // are reached, although both are broken too.
       o->backup_type = static_cast<backup_type>(7);
       o->sparse_mode = static_cast<sparse_choice>(0);
       o->symbolic_link = true;
     },
     "((unsigned int) (co->backup_type) <= numbered_backups)", false},
};

TEST(ValidOptions, EachViolationIsAnAssertionFailure) {
  for (const violation& v : violations) {
    SCOPED_TRACE(v.what);
    // The failed assertion aborts its process, so each record is checked in a child. Returning 0
    // from the body means that nothing fired, and the exited check below then fails.
    const harness::run_result outcome = harness::run_in_child([&] {
      copy_options o = sound_record();
      v.spoil(&o);
      valid_options(v.null_record ? nullptr : &o);
      return 0;
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, SIGABRT);
    // The report is matched in two pieces, which leaves out the line number between them, so edits
    // to copy_options.cc do not disturb the test.
    const std::string report = std::string(": valid_options: Assertion `") +
                               v.expression + "' failed.\n";
    EXPECT_NE(outcome.err.find(report), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(": copy:"), std::string::npos) << outcome.err;
  }
}

}  // namespace
