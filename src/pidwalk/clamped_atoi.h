// Option numbers are read the way the C library's atoi reads them: leading
// white space, an optional sign, then decimal digits up to the first
// non-digit; text without digits gives 0.
#pragma once

#include <cstdint>

// A value beyond the 32-bit range is clamped to it. atoi itself truncates
// such a value on 64-bit hosts, so the result would depend on the
// architecture.
int32_t clamped_atoi(const char* text);
