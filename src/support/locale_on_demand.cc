// SPDX-License-Identifier: MIT
#include "support/locale_on_demand.h"

#include <cerrno>
#include <clocale>

// Loads the environment's locale on the first call only, keeping errno unchanged across setlocale.
bool environment_locale_in_use = false;

void use_environment_locale() {
  if (environment_locale_in_use) return;
  environment_locale_in_use = true;
  const int saved_errno = errno;
  setlocale(LC_ALL, "");
  errno = saved_errno;
}
