// SPDX-License-Identifier: MIT
#include "install/owner_group.h"

#include <grp.h>
#include <pwd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "install/install_settings.h"
#include "support/diagnostics.h"
#include "support/quote.h"

strtoul_result xstrtoul(const char* text, int base, uint32_t* value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (isspace(*p)) ++p;
  if (*p == '-') return XSTRTOUL_INVALID;
  char* end;
  errno = 0;
  // unsigned long long, so that a value above 32 bits is caught the same
  // way on every architecture.
  const unsigned long long number = strtoull(text, &end, base);
  if (end == text) return XSTRTOUL_INVALID;
  if (errno == ERANGE || number > UINT32_MAX) {
    *value = UINT32_MAX;
    return XSTRTOUL_OVERFLOW;
  }
  if (errno != 0) return XSTRTOUL_INVALID;
  *value = static_cast<uint32_t>(number);
  return XSTRTOUL_OK;
}

namespace {

// The id of the entry that the database found for text, else text read as
// a number; anything else ends the process. The all-ones id means "leave
// unchanged" to the system, so taking it would silently not do what was
// asked.
uint32_t id_of(const char* text, const uint32_t* found_id, bool is_user) {
  if (found_id) return *found_id;
  uint32_t id;
  if (xstrtoul(text, 0, &id) == XSTRTOUL_OK && id != UINT32_MAX) return id;
  if (is_user)
    emit_diagnostic(EXIT_FAILURE, 0, "invalid user %s", quote_name(text));
  emit_diagnostic(EXIT_FAILURE, 0, "invalid group %s", quote_name(text));
  abort();  // emit_diagnostic with a status does not return
}

}  // namespace

// A name is always tried first: a user called "0" is not root.
void resolve_owner_and_group() {
  current_settings.target_uid = static_cast<uid_t>(-1);
  if (current_settings.requested_owner) {
    const passwd* user = getpwnam(current_settings.requested_owner);
    current_settings.target_uid = id_of(current_settings.requested_owner,
                                        user ? &user->pw_uid : nullptr, true);
    endpwent();
  }
  current_settings.target_gid = static_cast<gid_t>(-1);
  if (current_settings.requested_group) {
    const group* found = getgrnam(current_settings.requested_group);
    current_settings.target_gid =
        id_of(current_settings.requested_group,
              found ? &found->gr_gid : nullptr, false);
    endgrent();
  }
}
