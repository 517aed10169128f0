// SPDX-License-Identifier: MIT
#include "copy/copy_options.h"

#include <assert.h>
#include <unistd.h>

// Checks an options record clause by clause, ending the process at the first broken one, and
// reports whether the effective user id is 0.
#define REQUIRE(expression, text) \
  COPY_REQUIRE(expression, text, "valid_options")

bool valid_options(const copy_options* co) {
  // Comes first because the later clauses dereference the record.
  REQUIRE(co != nullptr, "co != ((void *)0)");
  // The unsigned cast makes one comparison reject negative values too: -1 becomes 4294967295,
  // above numbered_backups, which is 3.
  REQUIRE(static_cast<unsigned int>(co->backup_type) <= numbered_backups,
          "((unsigned int) (co->backup_type) <= numbered_backups)");
  REQUIRE(co->sparse_mode == SPARSE_NEVER || co->sparse_mode == SPARSE_AUTO ||
              co->sparse_mode == SPARSE_ALWAYS,
          "((co->sparse_mode) == SPARSE_NEVER || (co->sparse_mode) == "
          "SPARSE_AUTO || (co->sparse_mode) == SPARSE_ALWAYS)");
  REQUIRE(!(co->hard_link && co->symbolic_link),
          "!(co->hard_link && co->symbolic_link)");
  return true;
}

bool running_as_superuser() { return geteuid() == 0; }
