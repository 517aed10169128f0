// SPDX-License-Identifier: MIT
#include "install/backup_method.h"

#include <cstddef>
#include <cstdlib>

const char* const backup_method_names[] = {
    "none", "off", "simple", "never", "existing", "nil", "numbered", "t",
    nullptr,
};
const backup_type backup_method_values[] = {
    disabled_backups,       disabled_backups,       suffixed_backups,
    suffixed_backups,       existing_style_backups, existing_style_backups,
    numbered_backups,       numbered_backups,
};
static_assert(sizeof(backup_type) == 4);

backup_type select_backup_method(const char* context, const char* method_text,
                                 argument_failure_hook failure_hook) {
  if (method_text == nullptr || *method_text == '\0') {
    method_text = getenv("VERSION_CONTROL");
    context = "$VERSION_CONTROL";
  }
  if (method_text == nullptr || *method_text == '\0')
    return existing_style_backups;
  ptrdiff_t index = match_argument_or_fail(
      context, method_text, backup_method_names, backup_method_values,
      sizeof backup_method_values[0], failure_hook);
  return backup_method_values[index];
}
