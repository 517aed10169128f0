// SPDX-License-Identifier: MIT
#include "install/compare.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "copy/permissions.h"
#include "install/install_settings.h"
#include "support/alloc.h"
#include "support/descriptors.h"

namespace {

// Read in large blocks, so that a big file costs few calls; the first
// difference ends the comparison.
constexpr size_t block_size = 128 * 1024;

// Opened for the comparison only: reading must not change the access time
// that -p compares (O_NOATIME is the owner's or the privileged user's).
int open_for_comparing(int dir_fd, const char* name) {
  constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open_above_std_fds(name, flags | O_NOATIME, 0, dir_fd);
  if (fd < 0 && errno == EPERM) fd = open_above_std_fds(name, flags, 0, dir_fd);
  return fd;
}

bool is_single_regular_file(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The group that a new file in the directory dir_fd gets when -g does not
// say: the directory's own when it has the set-group-ID bit, else ours.
bool group_of_new_file(int dir_fd, gid_t* group) {
  struct stat status;
  if (fstat(dir_fd, &status) != 0) return false;
  *group = (status.st_mode & S_ISGID) ? status.st_gid : getegid();
  return true;
}

// Owner, group and permission bits as this install gives them.
bool has_final_attributes(const install_settings& s, const struct stat& status,
                          int dir_fd) {
  if ((status.st_mode & 07777) != (s.file_mode & 07777)) return false;
  const uid_t owner =
      s.target_uid != static_cast<uid_t>(-1) ? s.target_uid : geteuid();
  if (status.st_uid != owner) return false;
  gid_t group = s.target_gid;
  if (group == static_cast<gid_t>(-1) && !group_of_new_file(dir_fd, &group))
    return false;
  return status.st_gid == group;
}

bool read_exactly(int fd, char* buffer, size_t count) {
  while (count > 0) {
    const ssize_t got = read(fd, buffer, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

// The first size bytes of both are equal.
bool same_content(int a, int b, int64_t size) {
  static char* buffers = nullptr;
  if (!buffers) buffers = static_cast<char*>(alloc_or_die(2 * block_size));
  char* in_a = buffers;
  char* in_b = buffers + block_size;
  while (size > 0) {
    const size_t count =
        size < static_cast<int64_t>(block_size) ? static_cast<size_t>(size) : block_size;
    if (!read_exactly(a, in_a, count) || !read_exactly(b, in_b, count) ||
        memcmp(in_a, in_b, count) != 0)
      return false;
    size -= static_cast<int64_t>(count);
  }
  return true;
}

}  // namespace

bool destination_already_installed(const install_settings& settings,
                                   const char* source_name,
                                   const struct stat& source_status,
                                   int dir_fd, const char* last_name,
                                   bool with_times) {
  if (!S_ISREG(source_status.st_mode)) return false;
  unique_fd dest(open_for_comparing(dir_fd, last_name));
  struct stat dest_status;
  if (dest.get() < 0 || fstat(dest.get(), &dest_status) != 0 ||
      !is_single_regular_file(dest_status) ||
      dest_status.st_size != source_status.st_size ||
      !has_final_attributes(settings, dest_status, dir_fd) ||
      has_extended_acl(dest.get()))
    return false;
  if (with_times &&
      (!same_time(dest_status.st_atim, source_status.st_atim) ||
       !same_time(dest_status.st_mtim, source_status.st_mtim)))
    return false;
  unique_fd source(open_for_comparing(AT_FDCWD, source_name));
  struct stat opened;
  // The name may lead elsewhere by now.
  if (source.get() < 0 || fstat(source.get(), &opened) != 0 ||
      opened.st_dev != source_status.st_dev ||
      opened.st_ino != source_status.st_ino ||
      opened.st_size != source_status.st_size)
    return false;
  return same_content(source.get(), dest.get(), source_status.st_size);
}

bool stripped_copy_unchanged(int staged_dir_fd, const char* staged_name,
                             int dir_fd, const char* last_name,
                             bool with_times) {
  unique_fd now(open_for_comparing(staged_dir_fd, staged_name));
  unique_fd dest(open_for_comparing(dir_fd, last_name));
  struct stat a, b;
  if (now.get() < 0 || dest.get() < 0 || fstat(now.get(), &a) != 0 ||
      fstat(dest.get(), &b) != 0 || !S_ISREG(a.st_mode) ||
      !is_single_regular_file(b) || a.st_size != b.st_size ||
      a.st_uid != b.st_uid || a.st_gid != b.st_gid ||
      (a.st_mode & 07777) != (b.st_mode & 07777) || has_extended_acl(dest.get()))
    return false;
  if (with_times &&
      (!same_time(a.st_atim, b.st_atim) || !same_time(a.st_mtim, b.st_mtim)))
    return false;
  return same_content(now.get(), dest.get(), a.st_size);
}
