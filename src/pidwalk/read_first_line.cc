#include "pidwalk/read_first_line.h"

#include <unistd.h>

#include <cstring>

namespace {

char line_buffer[1024];

}  // namespace

char* read_first_line(int fd) {
  size_t length = 0;
  // Descriptors rather than streams: a stream would allocate its record and
  // buffer for each of the thousands of files probed.
  while (fd >= 0 && length < sizeof line_buffer - 1) {
    char* end = line_buffer + length;
    ssize_t n = read(fd, end, sizeof line_buffer - 1 - length);
    if (n < 0) length = 0;
    if (n <= 0) break;
    if (auto* line_feed = static_cast<char*>(memchr(end, '\n', size_t(n)))) {
      length = size_t(line_feed + 1 - line_buffer);
      break;
    }
    length += size_t(n);
  }
  line_buffer[length] = '\0';
  return line_buffer;
}
