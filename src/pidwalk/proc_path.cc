#include "pidwalk/proc_path.h"

#include <cassert>
#include <cstring>

namespace {

constexpr char proc_prefix[] = "/proc/";

// Room for the longest path ever built: "/proc/", ten digits, "/cmdline".
char path_buffer[25];

}  // namespace

// Formatted by hand: a default scan builds 33000 paths for mostly absent
// processes, and snprintf's share of that is measurable.
const char* proc_path(int32_t pid, const char* file_name) {
  assert(pid >= 0);
  char digits[10];
  int count = 0;
  for (auto value = static_cast<uint32_t>(pid); count == 0 || value;
       value /= 10)
    digits[count++] = static_cast<char>('0' + value % 10);

  char* end = path_buffer;
  memcpy(end, proc_prefix, sizeof proc_prefix - 1);
  end += sizeof proc_prefix - 1;
  while (count) *end++ = digits[--count];
  if (file_name) {
    *end++ = '/';
    size_t room = sizeof path_buffer - 1 - size_t(end - path_buffer);
    size_t length = strnlen(file_name, room);
    memcpy(end, file_name, length);
    end += length;
  }
  *end = '\0';
  return path_buffer;
}
