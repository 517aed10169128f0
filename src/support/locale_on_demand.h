// SPDX-License-Identifier: MIT
// Loading the locale from the environment costs more than most runs of a
// small program: such a program loads it when something first depends on it
// (quoting a name, the system's text in a diagnostic, classifying a byte).
#pragma once

// True once the locale has been loaded; tests reset it.
extern bool environment_locale_in_use;

// Sets every category from the environment, the first time only. errno is
// kept: callers may be about to report it.
void use_environment_locale();
