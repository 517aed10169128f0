/*
 * Stats a file for its modification time and orders two such times.
 */
#include "test/file_times.h"

#include <sys/stat.h>

bool modification_time(const char* name, file_time& time) {
  struct stat st;
  if (stat(name, &st) != 0) return false;
  time = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  return true;
}

int compare_times(const file_time& a, const file_time& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  // Within one second the difference stays under 1e9, so int holds it.
  return static_cast<int>(a.nanoseconds - b.nanoseconds);
}
