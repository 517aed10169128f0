#include "pidwalk/clamped_atoi.h"

#include <algorithm>
#include <cstdlib>

int32_t clamped_atoi(const char* text) {
  // strtoll itself saturates at the 64-bit range, which contains every
  // 32-bit value on both architectures.
  long long value = strtoll(text, nullptr, 10);
  return static_cast<int32_t>(
      std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}
