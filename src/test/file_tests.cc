#include "test/file_tests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// Access for the effective ids; in a set-id process the C library decides
// from the permission bits itself, with the super-user rule.
bool has_access(const char* name, int mode) {
  return euidaccess(name, mode) == 0;
}

bool test_status(char operator_letter, const struct stat& st) {
  switch (operator_letter) {
    case 'a':
    case 'e': return true;
    case 'f': return S_ISREG(st.st_mode);
    case 'd': return S_ISDIR(st.st_mode);
    case 'b': return S_ISBLK(st.st_mode);
    case 'c': return S_ISCHR(st.st_mode);
    case 'p': return S_ISFIFO(st.st_mode);
    case 'S': return S_ISSOCK(st.st_mode);
    case 'u': return (st.st_mode & S_ISUID) != 0;
    case 'g': return (st.st_mode & S_ISGID) != 0;
    case 'k': return (st.st_mode & S_ISVTX) != 0;
    case 's': return st.st_size > 0;
    case 'O': return st.st_uid == geteuid();
    case 'G':  // the effective group only, not the supplementary ones
      return st.st_gid == getegid();
  }
  assert(!"not a file test");
  return false;
}

}  // namespace

bool test_file(char operator_letter, const char* name) {
  struct stat st;
  switch (operator_letter) {
    case 'r': return has_access(name, R_OK);
    case 'w': return has_access(name, W_OK);
    case 'x': return has_access(name, X_OK);
    case 'h':
    case 'L': return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
  }
  return stat(name, &st) == 0 && test_status(operator_letter, st);
}

bool is_terminal_descriptor(const char* integer_text) {
  errno = 0;
  const long n = strtol(integer_text, nullptr, 10);
  // Beyond INT_MAX no descriptor can have the number; converting such a
  // value to a descriptor would name an unrelated one.
  return errno != ERANGE && n >= 0 && n <= INT_MAX &&
         isatty(static_cast<int>(n)) != 0;
}

bool same_file(const char* left, const char* right) {
  struct stat a, b;
  return stat(left, &a) == 0 && stat(right, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}
