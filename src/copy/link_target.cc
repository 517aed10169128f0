// SPDX-License-Identifier: MIT
#include "copy/link_target.h"

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "support/alloc.h"
#include "support/diagnostics.h"

namespace {

// The first buffer holds a target of the examined size and its zero byte;
// a hint beyond this is not trusted with an allocation of its own.
constexpr size_t largest_first_buffer = 1025;

constexpr size_t largest_doubled_size = (size_t{1} << 30) - 1;
constexpr size_t largest_buffer = (size_t{1} << 31) - 1;

}  // namespace

char* read_link_target(const char* name, off_t size_hint) {
  size_t size = size_hint >= 0 && size_hint < off_t{largest_first_buffer}
                    ? static_cast<size_t>(size_hint) + 1
                    : largest_first_buffer;
  for (;;) {
    char* buffer = static_cast<char*>(alloc_or_die(size));
    const ssize_t length = readlink(name, buffer, size);
    if (length < 0 && errno != ERANGE) {
      const int error = errno;
      free(buffer);
      errno = error;
      return nullptr;
    }
    // A full buffer may have cut the target short: try a larger one.
    if (static_cast<size_t>(length) < size) {
      buffer[length] = '\0';
      return buffer;
    }
    free(buffer);
    if (size <= largest_doubled_size)
      size *= 2;
    else if (size <= largest_buffer - 1)
      size = largest_buffer;
    else
      report_memory_exhausted();
  }
}
