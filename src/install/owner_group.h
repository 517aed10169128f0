// SPDX-License-Identifier: MIT
// Turning -o and -g into the ids that every installed file gets.
#pragma once

#include <cstdint>

enum strtoul_result { XSTRTOUL_OK, XSTRTOUL_OVERFLOW, XSTRTOUL_INVALID };

// An unsigned 32-bit number at the start of text (leading blanks skipped,
// trailing characters ignored). On overflow *value is UINT32_MAX.
strtoul_result xstrtoul(const char* text, int base, uint32_t* value);

// Fills target_uid and target_gid of the settings; an owner or group that
// is neither a name nor a number ends the process.
void resolve_owner_and_group();
