// SPDX-License-Identifier: MIT
#include "copy/permissions.h"

#include <acl/libacl.h>
#include <errno.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "copy/copy_options.h"
#include "support/diagnostics.h"
#include "support/quote.h"

namespace {

// Puts a mode, an access control list or an owner on a destination file, through its descriptor
// when one is given and through its name otherwise. The copying path reads the source's access
// list, writes it to the destination, puts back the special mode bits and, for a directory, copies
// the default list. Where the source's list cannot be read for lack of support, it hands over to
// the path that builds a list from the mode. Failures arrive in errno, so it is saved before a
// list is freed or a mode changed.
constexpr mode_t special_bits = S_ISUID | S_ISGID | S_ISVTX;
constexpr int minimal_entry_count = 3;  // owner, group, others

// Owns one libacl object, so that no path leaks it.
struct acl_holder {
  acl_t list;

  explicit acl_holder(acl_t obtained) : list(obtained) {}
  acl_holder(const acl_holder&) = delete;
  acl_holder& operator=(const acl_holder&) = delete;
  ~acl_holder() { release(); }

  // Callers free the list early, before later mode changes; the pointer is cleared so that the
  // destructor does not free it again.
  void release() {
    if (list) acl_free(list);
    list = nullptr;
  }
};

bool acl_support_missing(int error) {
  return error == ENOTSUP || error == ENOSYS;
}

acl_t access_list_of(const char* name, int fd) {
  return fd != -1 ? acl_get_fd(fd) : acl_get_file(name, ACL_TYPE_ACCESS);
}

int set_access_list(const char* name, int fd, acl_t list) {
  return fd != -1 ? acl_set_fd(fd, list)
                  : acl_set_file(name, ACL_TYPE_ACCESS, list);
}

// A list carries only the nine permission bits: the set-id and sticky bits
// need a mode change of their own.
[[nodiscard]]
bool restore_special_bits(const char* dest_name, int dst_fd, mode_t mode) {
  if ((mode & special_bits) == 0) return true;
  if (change_mode_of(dest_name, dst_fd, mode) == 0) return true;
  emit_diagnostic(0, errno, "preserving permissions for %s",
                  quote_name(dest_name));
  return false;
}

[[nodiscard]]
bool copy_default_list(const char* source_name, const char* dest_name) {
  acl_holder list(acl_get_file(source_name, ACL_TYPE_DEFAULT));
  if (!list.list) {
    emit_diagnostic(0, errno, "%s", quote_name(source_name));
    return false;
  }
  if (acl_set_file(dest_name, ACL_TYPE_DEFAULT, list.list) != 0) {
    emit_diagnostic(0, errno, "preserving permissions for %s",
                    quote_name(dest_name));
    return false;
  }
  return true;
}

}  // namespace

bool copy_permissions_and_acl(const char* source_name, int src_fd,
                              const char* dest_name, int dst_fd, mode_t mode) {
  acl_holder list(access_list_of(source_name, src_fd));
  if (!list.list) {
    if (acl_support_missing(errno))
      return apply_mode_as_acl(dest_name, dst_fd, mode);
    emit_diagnostic(0, errno, "%s", quote_name(source_name));
    return false;
  }

  if (set_access_list(dest_name, dst_fd, list.list) != 0) {
    int error = errno;
    // A list of the three base entries says no more than the mode, which
    // then stands in for it; any other list is lost, the mode given anyway.
    const bool mode_says_all = acl_support_missing(error) &&
                               acl_entries(list.list) == minimal_entry_count;
    list.release();
    if (change_mode_of(dest_name, dst_fd, mode) == 0) {
      if (mode_says_all) return true;
    } else if (mode_says_all) {
      error = errno;
    }
    emit_diagnostic(0, error, "preserving permissions for %s",
                    quote_name(dest_name));
    return false;
  }
  list.release();

  if (!restore_special_bits(dest_name, dst_fd, mode)) return false;
  if (S_ISDIR(mode)) return copy_default_list(source_name, dest_name);
  return true;
}

bool apply_mode_as_acl(const char* dest_name, int dst_fd, mode_t mode) {
  acl_holder list(acl_from_mode(mode));
  if (!list.list) {
    emit_diagnostic(0, errno, "%s", quote_name(dest_name));
    return false;
  }

  if (set_access_list(dest_name, dst_fd, list.list) != 0) {
    int error = errno;
    list.release();
    if (acl_support_missing(error)) {
      if (change_mode_of(dest_name, dst_fd, mode) == 0) return true;
      error = errno;
    }
    emit_diagnostic(0, error, "setting permissions for %s",
                    quote_name(dest_name));
    return false;
  }
  list.release();

  if (S_ISDIR(mode) && acl_delete_def_file(dest_name) != 0) {
    emit_diagnostic(0, errno, "setting permissions for %s",
                    quote_name(dest_name));
    return false;
  }
  return restore_special_bits(dest_name, dst_fd, mode);
}

int give_mode(int fd, mode_t mode, bool may_have_acl) {
  if (fchmod(fd, mode & 07777) != 0) return -1;
  if (!may_have_acl || !has_extended_acl(fd)) return 0;
  acl_holder list(acl_from_mode(mode));
  if (!list.list) return -1;
  // Without support for lists the mode says all there is.
  if (acl_set_fd(fd, list.list) != 0 && !acl_support_missing(errno)) return -1;
  return 0;
}

bool has_extended_acl(int fd) {
  // Only a list that the mode cannot express is stored at all: asking
  // whether there is one costs a single call.
  if (fgetxattr(fd, "system.posix_acl_access", nullptr, 0) < 0) return false;
  acl_holder list(acl_get_fd(fd));
  return list.list && acl_equiv_mode(list.list, nullptr) != 0;
}

owner_result give_owner(const copy_options* options, const char* dest_name,
                        int descriptor, uid_t owner, gid_t group) {
  const int result = descriptor != -1 ? fchown(descriptor, owner, group)
                                      : chown(dest_name, owner, group);
  if (result == 0) return OWNER_GIVEN;
  if (owner_failure_tolerable(options)) return OWNER_NOT_GIVEN;
  emit_diagnostic(0, errno, "failed to preserve ownership for %s",
                  quote_name(dest_name));
  return options->attribute_failure_fatal ? OWNER_FAILED : OWNER_NOT_GIVEN;
}

// Judges errno as it stands, so it must run before anything else can change it.
bool owner_failure_tolerable(const copy_options* options) {
  return (errno == EPERM || errno == EINVAL) &&
         !options->owner_change_privileged;
}

namespace {

bool umask_known = false;
mode_t cached_umask = 0;

}  // namespace

mode_t current_umask() {
  if (!umask_known) {
    // The mask can only be read by setting it.
    cached_umask = umask(0);
    umask(cached_umask);
    umask_known = true;
  }
  return cached_umask;
}

int change_mode_of(const char* name, int descriptor, mode_t mode) {
  // Callers may pass a mode with its file type: S_IFREG | 0640 becomes 0640.
  const mode_t permissions = mode & 07777;
  return descriptor != -1 ? fchmod(descriptor, permissions)
                          : chmod(name, permissions);
}
