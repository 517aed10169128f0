#include "install/install_file.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "copy/copy.h"
#include "copy/copy_options.h"
#include "copy/timestamps.h"
#include "support/alloc.h"
#include "support/diagnostics.h"
#include "support/file_names.h"
#include "support/quote.h"
#include "support/standard_streams.h"
#include "support/unique_fd.h"

install_settings current_settings;

namespace {

// The file that the engine has just made at name, opened without following
// a symbolic link: between the copy and now the owner of the directory may
// have put a link there, and the owner, mode and times are for our file,
// never for whatever a link names. -1 with errno set: ELOOP for a link,
// EINVAL for any other entry that is no longer a regular file.
int open_installed_file(const char* name) {
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open_above_std_fds(name, O_RDONLY | flags);
  // strip may have left a file that its owner cannot read.
  if (fd < 0 && errno == EACCES)
    fd = open_above_std_fds(name, O_WRONLY | flags);
  if (fd < 0) return -1;
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0)
    error = errno;
  else if (!S_ISREG(status.st_mode))
    error = EINVAL;
  if (error == 0) return fd;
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

}  // namespace

bool copy_one_file(const char* source, const char* destination,
                   const copy_options* options) {
  bool into_own_subtree;
  return copy(source, destination, false, options, &into_own_subtree, nullptr);
}

void run_strip(const char* name) {
  char* safe_name = name_for_strip(name);
  // The child must not write our buffered output a second time.
  fflush(stdout);
  const pid_t child = fork();
  if (child < 0)
    emit_diagnostic(EXIT_FAILURE, errno, "fork system call failed");
  if (child == 0) {
    const char* program = current_settings.strip_program;
    execlp(program, program, safe_name ? safe_name : name,
           static_cast<char*>(nullptr));
    emit_diagnostic(0, errno, "cannot run strip");
    _exit(EXIT_FAILURE);
  }
  free(safe_name);
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) emit_diagnostic(EXIT_FAILURE, 0, "strip failed");
  }
  if (status != 0) emit_diagnostic(EXIT_FAILURE, 0, "strip failed");
}

bool copy_timestamps(const struct stat& source_status, const char* name) {
  const struct timespec times[2] = {source_status.st_atim,
                                    source_status.st_mtim};
  unique_fd file(open_installed_file(name));
  if (file.get() < 0 || futimens(file.get(), times) != 0) {
    emit_diagnostic(0, errno, "cannot set time stamps for %s",
                    quote_name(name));
    return false;
  }
  return true;
}

bool set_owner_and_mode(const char* name) {
  const bool change_owner =
      current_settings.target_uid != static_cast<uid_t>(-1) ||
      current_settings.target_gid != static_cast<gid_t>(-1);
  unique_fd file(open_installed_file(name));
  if (change_owner &&
      (file.get() < 0 || fchown(file.get(), current_settings.target_uid,
                                current_settings.target_gid) != 0)) {
    emit_diagnostic(0, errno, "cannot change ownership of %s",
                    quote_name(name));
    return false;
  }
  // After the owner: a change of owner clears the set-id bits.
  if (file.get() < 0 || fchmod(file.get(), current_settings.file_mode) != 0) {
    emit_diagnostic(0, errno, "cannot change permissions of %s",
                    quote_name(name));
    return false;
  }
  return true;
}

bool install_to_file(const char* source, const char* destination,
                     const copy_options* options) {
  struct stat source_status;
  if (options->keep_times && stat(source, &source_status) != 0) {
    emit_diagnostic(0, errno, "cannot stat %s", quote_name(source));
    return false;
  }
  if (!copy_one_file(source, destination, options)) return false;
  if (current_settings.strip_after_copy) run_strip(destination);
  // For a regular source without strip the engine has applied the times.
  if (options->keep_times &&
      (current_settings.strip_after_copy || !S_ISREG(source_status.st_mode)) &&
      !copy_timestamps(source_status, destination))
    return false;
  return set_owner_and_mode(destination);
}

bool install_into_directory(const char* source, const char* directory,
                            const copy_options* options) {
  char* destination = join_file_names(directory, final_component(source));
  const bool ok = install_to_file(source, destination, options);
  free(destination);
  return ok;
}
