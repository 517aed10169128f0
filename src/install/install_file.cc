// SPDX-License-Identifier: MIT
#include "install/install_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "copy/copy.h"
#include "copy/copy_options.h"
#include "copy/descriptors.h"
#include "copy/permissions.h"
#include "copy/replacement.h"
#include "install/compare.h"
#include "install/install_settings.h"
#include "support/alloc.h"
#include "support/diagnostics.h"
#include "support/file_names.h"
#include "support/quote.h"

namespace {

// The source's status, for the times that -p gives a stripped file.
const struct stat* operand_source_status;
// strip failed, or could not be started: the run ends once the old file
// is back in place.
bool strip_failure;
// SIGXFSZ as install found it, for strip.
struct sigaction file_size_signal_at_start;

bool owner_change_requested() {
  return current_settings.target_uid != static_cast<uid_t>(-1) ||
         current_settings.target_gid != static_cast<gid_t>(-1);
}

// A file that install gives its final state: open on fd, or, where its
// owner may neither read nor write it, only located by fd (path_only).
struct installed_file {
  int fd;
  bool path_only;
};

int change_owner(const installed_file& f, uid_t uid, gid_t gid) {
  return f.path_only ? fchownat(f.fd, "", uid, gid, AT_EMPTY_PATH)
                     : fchown(f.fd, uid, gid);
}

int change_mode(const installed_file& f, mode_t mode) {
  return f.path_only ? chmod(proc_fd_path(f.fd).text, mode) : fchmod(f.fd, mode);
}

int change_times(const installed_file& f, const struct timespec times[2]) {
  return f.path_only ? utimensat(AT_FDCWD, proc_fd_path(f.fd).text, times, 0)
                     : futimens(f.fd, times);
}

// The file that strip has left at name, when it is what strip left: not
// a link, a regular file of ours with no other name. Between strip and now
// the owner of the directory may have put something else there, and the
// owner, mode and times are for our file only. -1 with errno set: ELOOP
// for a link, EINVAL for anything but a regular file, EPERM for a file of
// another user or with a second link.
int open_stripped_file(const char* name, installed_file* file) {
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  file->path_only = false;
  int fd = open_above_std_fds(name, O_RDONLY | flags);
  // strip may have left a file that its owner can neither read nor write;
  // the owner may still change it.
  if (fd < 0 && errno == EACCES) fd = open_above_std_fds(name, O_WRONLY | flags);
  if (fd < 0 && errno == EACCES) {
    fd = open_above_std_fds(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    file->path_only = true;
  }
  if (fd < 0) return -1;
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0)
    error = errno;
  else if (!S_ISREG(status.st_mode))
    error = EINVAL;
  else if (status.st_uid != geteuid() || status.st_nlink != 1)
    error = EPERM;
  if (error == 0) {
    file->fd = fd;
    return fd;
  }
  close(fd);
  errno = error;
  return -1;
}

// strip takes a leading "-" for an option and "@" for an option file, so
// such a relative name reaches it as "./NAME". Null when name will do.
char* name_for_strip(const char* name) {
  if (name[0] != '-' && name[0] != '@') return nullptr;
  return join_file_names(".", name);
}

[[nodiscard]]
bool copy_one_file(const char* source, const char* destination,
                   const copy_options* options) {
  bool into_own_subtree;
  return copy(source, destination, false, options, &into_own_subtree, nullptr);
}

// Runs the strip program on name and waits for it. False after "strip
// failed" (or a failed fork) was reported: the run then ends, once the old
// file is back.
[[nodiscard]]
bool run_strip(const char* name) {
  const owned_name safe_name(name_for_strip(name));
  // The child must not write our buffered output a second time.
  fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    emit_diagnostic(0, errno, "fork system call failed");
    strip_failure = true;
    return false;
  }
  if (child == 0) {
    release_held_signals();
    sigaction(SIGXFSZ, &file_size_signal_at_start, nullptr);
    const char* program = current_settings.strip_program;
    execlp(program, program, safe_name ? safe_name.get() : name,
           static_cast<char*>(nullptr));
    emit_diagnostic(0, errno, "cannot run strip");
    _exit(EXIT_FAILURE);
  }
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  if (status == 0) return true;
  emit_diagnostic(0, 0, "strip failed");
  strip_failure = true;
  return false;
}

[[nodiscard]]
bool copy_timestamps(const struct stat& source_status,
                     const installed_file& file, const char* name) {
  const struct timespec times[2] = {source_status.st_atim,
                                    source_status.st_mtim};
  if (change_times(file, times) != 0) {
    emit_diagnostic(0, errno, "cannot set time stamps for %s",
                    quote_name(name));
    return false;
  }
  return true;
}

using mode_changer = int (*)(const installed_file& f, mode_t mode);

// The owner, then the mode, each failure reported as the change it stopped.
[[nodiscard]]
bool set_owner_and_mode(const installed_file& file, const char* name,
                        mode_changer set_mode = change_mode) {
  if (owner_change_requested() &&
      change_owner(file, current_settings.target_uid,
                   current_settings.target_gid) != 0) {
    emit_diagnostic(0, errno, "cannot change ownership of %s",
                    quote_name(name));
    return false;
  }
  // After the owner: a change of owner clears the set-id bits.
  if (set_mode(file, current_settings.file_mode) != 0) {
    emit_diagnostic(0, errno, "cannot change permissions of %s",
                    quote_name(name));
    return false;
  }
  return true;
}

int change_mode_as_acl(const installed_file& f, mode_t mode) {
  return give_mode_as_acl(f.fd, mode);
}

// The staged copy before it takes the name: its mode goes in as the minimal
// access list (one call for both, and nothing that the directory's default
// list gave the new file survives).
[[nodiscard]]
bool finish_staged_copy(int fd, const char* name) {
  return set_owner_and_mode({fd, false}, name, change_mode_as_acl);
}

// With -s: strip on the destination name, then the times, owner and mode
// for what it left.
[[nodiscard]]
bool strip_and_finish(const char* name) {
  if (!run_strip(name)) return false;
  installed_file file;
  unique_fd owner(open_stripped_file(name, &file));
  if (owner.get() < 0) {
    // Reported as the first change that it keeps from being made.
    if (operand_source_status)
      emit_diagnostic(0, errno, "cannot set time stamps for %s",
                      quote_name(name));
    else if (owner_change_requested())
      emit_diagnostic(0, errno, "cannot change ownership of %s",
                      quote_name(name));
    else
      emit_diagnostic(0, errno, "cannot change permissions of %s",
                      quote_name(name));
    return false;
  }
  if (operand_source_status &&
      !copy_timestamps(*operand_source_status, file, name))
    return false;
  return set_owner_and_mode(file, name);
}

// -C: the destination matches already, or (with -s) the stripped copy is
// the old file over again.
bool already_installed(const char* source, const struct stat& status,
                       const char* dest) {
  return destination_already_installed(source, status, dest,
                                       operand_source_status != nullptr);
}

bool same_as_old_file(const char* dest, const char* kept) {
  return stripped_copy_unchanged(dest, kept, operand_source_status != nullptr);
}

constexpr replacement_plan finished_before_taking_name = {
    finish_staged_copy, nullptr, nullptr, nullptr};
constexpr replacement_plan stripped_after_taking_name = {
    nullptr, strip_and_finish, nullptr, nullptr};
constexpr replacement_plan compared_then_finished = {
    finish_staged_copy, nullptr, already_installed, nullptr};
constexpr replacement_plan stripped_then_compared = {
    nullptr, strip_and_finish, nullptr, same_as_old_file};

}  // namespace

const replacement_plan* install_replacement_plan() {
  if (current_settings.strip_after_copy)
    return current_settings.compare_before_copy ? &stripped_then_compared
                                                : &stripped_after_taking_name;
  return current_settings.compare_before_copy ? &compared_then_finished
                                              : &finished_before_taking_name;
}

void report_file_size_limit() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &file_size_signal_at_start);
}

bool install_to_file(const char* source, const char* destination,
                     const copy_options* options) {
  struct stat source_status;
  if (options->keep_times && stat(source, &source_status) != 0) {
    emit_diagnostic(0, errno, "cannot stat %s", quote_name(source));
    return false;
  }
  // The engine gives the copy the source's times as it writes it; strip
  // changes them again.
  operand_source_status = options->keep_times ? &source_status : nullptr;
  const bool ok = copy_one_file(source, destination, options);
  operand_source_status = nullptr;
  if (strip_failure) exit(EXIT_FAILURE);
  return ok;
}

bool install_into_directory(const char* source, const char* directory,
                            const copy_options* options) {
  char* destination = join_file_names(directory, final_component(source));
  const bool ok = install_to_file(source, destination, options);
  free(destination);
  return ok;
}
