// SPDX-License-Identifier: MIT
#include "install/install_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copy/copy.h"
#include "copy/copy_options.h"
#include "copy/ending_signals.h"
#include "copy/permissions.h"
#include "copy/replacement.h"
#include "copy/staging_area.h"
#include "install/compare.h"
#include "install/install_settings.h"
#include "support/alloc.h"
#include "support/descriptors.h"
#include "support/diagnostics.h"
#include "support/file_names.h"
#include "support/quote.h"

extern char** environ;

namespace {

// SIGXFSZ as install found it, for strip.
struct sigaction file_size_signal_at_start;

bool owner_change_requested(const install_settings& s) {
  return s.target_uid != static_cast<uid_t>(-1) ||
         s.target_gid != static_cast<gid_t>(-1);
}

// A staged file that install gives its final state: open on fd, or, where
// its owner may neither read nor write it (as strip may leave it), only
// located by fd (path_only), and then reached as name in the private
// directory dir_fd, where nobody else can change what a name leads to.
struct installed_file {
  int fd;
  bool path_only;
  int dir_fd;
  const char* name;
};

int change_owner(const installed_file& f, uid_t uid, gid_t gid) {
  return f.path_only ? fchownat(f.fd, "", uid, gid, AT_EMPTY_PATH)
                     : fchown(f.fd, uid, gid);
}

int change_mode(const installed_file& f, mode_t mode, bool may_have_acl) {
  return f.path_only ? fchmodat(f.dir_fd, f.name, mode, 0)
                     : give_mode(f.fd, mode, may_have_acl);
}

int change_times(const installed_file& f, const struct timespec times[2]) {
  return f.path_only
             ? utimensat(f.dir_fd, f.name, times, AT_SYMLINK_NOFOLLOW)
             : futimens(f.fd, times);
}

// The file that strip has left at name in the private directory dir_fd,
// when it is what strip should leave: not a link, a regular file of ours
// with no other name; the owner, mode and times are for our file only.
// -1 with errno set: ELOOP for a link, EINVAL for anything but a regular
// file, EPERM for a file of another user or with a second link.
int open_stripped_file(int dir_fd, const char* name, installed_file* file,
                       struct stat* status) {
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  *file = {-1, false, dir_fd, name};
  int fd = open_above_std_fds(name, O_RDONLY | flags, 0, dir_fd);
  // strip may have left a file that its owner can neither read nor write;
  // the owner may still change it.
  if (fd < 0 && errno == EACCES)
    fd = open_above_std_fds(name, O_WRONLY | flags, 0, dir_fd);
  if (fd < 0 && errno == EACCES) {
    fd = open_above_std_fds(name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0, dir_fd);
    file->path_only = true;
  }
  if (fd < 0) return -1;
  int error = 0;
  if (fstat(fd, status) != 0)
    error = errno;
  else if (!S_ISREG(status->st_mode))
    error = EINVAL;
  else if (status->st_uid != geteuid() || status->st_nlink != 1)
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
// such a name reaches it as "./NAME".
owned_name name_for_strip(const char* name) {
  if (name[0] != '-' && name[0] != '@')
    return owned_name(dup_string_or_die(name));
  return owned_name(join_file_names(".", name));
}

// How messages name the strip program: as given with --strip-program,
// quoted like any other name; the default plainly.
const char* shown_program(const char* program) {
  return strcmp(program, "strip") == 0 ? program : quote_name(program);
}

// The same list of directories with the relative ones (the empty one
// included) made absolute against cwd, so that the search finds what it
// would have found from the directory install started in.
owned_name absolute_search_path(const char* path, const char* cwd) {
  const size_t cwd_length = strlen(cwd);
  size_t entries = 1;
  for (const char* p = path; *p; ++p) entries += *p == ':';
  char* out = static_cast<char*>(
      alloc_array_or_die(strlen(path) + entries * (cwd_length + 2) + 1, 1));
  char* o = out;
  for (const char* p = path;; ++p) {
    const char* end = strchrnul(p, ':');
    if (p == end || *p != '/') {
      memcpy(o, cwd, cwd_length);
      o += cwd_length;
      if (p != end) *o++ = '/';
    }
    memcpy(o, p, static_cast<size_t>(end - p));
    o += end - p;
    if (*end == '\0') break;
    *o++ = ':';
    p = end;
  }
  *o = '\0';
  return owned_name(out);
}

bool searches_relatively(const char* path) {
  for (const char* p = path;; ++p) {
    const char* end = strchrnul(p, ':');
    if (p == end || *p != '/') return true;
    if (*end == '\0') return false;
    p = end;
  }
}

// In the child: runs the strip program in the private directory dir_fd
// on name, found as from the directory install started in. Returns only
// after a failure, with errno set.
void exec_strip_in(int dir_fd, const char* program, const char* name) {
  char* const argv[] = {const_cast<char*>(program), const_cast<char*>(name),
                        nullptr};
  // What strip gets, whatever the search goes by.
  char** env = environ;
  const char* path = getenv("PATH");
  const bool has_slash = strchr(program, '/') != nullptr;
  owned_name resolved;
  if ((has_slash && program[0] != '/') ||
      (!has_slash && path && searches_relatively(path))) {
    const owned_name cwd(getcwd(nullptr, 0));
    if (!cwd) return;
    if (has_slash) {
      resolved.reset(join_file_names(cwd.get(), program));
      program = resolved.get();
    } else {
      // The search alone goes by the absolute list; setenv may replace
      // the array that strip is to get, so that is copied first.
      size_t count = 0;
      while (environ[count]) ++count;
      env = static_cast<char**>(alloc_array_or_die(count + 1, sizeof *env));
      memcpy(env, environ, (count + 1) * sizeof *env);
      if (setenv("PATH", absolute_search_path(path, cwd.get()).get(), 1) != 0)
        return;
    }
  }
  if (fchdir(dir_fd) != 0) return;
  execvpe(program, argv, env);
}

[[nodiscard]]
bool copy_one_file(const char* source, const char* destination,
                   const copy_options* options) {
  bool into_own_subtree;
  return copy(source, destination, false, options, &into_own_subtree, nullptr);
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

// The owner, then the mode, each failure reported as the change it
// stopped. After the owner: a change of owner clears the set-id bits.
[[nodiscard]]
bool set_owner_and_mode(const install_settings& s, const installed_file& file,
                        const char* name, bool may_have_acl) {
  if (owner_change_requested(s) &&
      change_owner(file, s.target_uid, s.target_gid) != 0) {
    emit_diagnostic(0, errno, "cannot change ownership of %s",
                    quote_name(name));
    return false;
  }
  if (change_mode(file, s.file_mode, may_have_acl) != 0) {
    emit_diagnostic(0, errno, "cannot change permissions of %s",
                    quote_name(name));
    return false;
  }
  return true;
}

// One source being installed: what every step of it needs, handed to the
// copy engine, which calls back for the steps that are install's own.
class installing_operand final : public replacement_hooks {
 public:
  installing_operand(const install_settings& settings,
                     const struct stat* source_status)
      : replacement_hooks(staging_for(settings)),
        settings_(settings),
        source_status_(source_status) {}

  bool strip_failed() const { return strip_failed_; }

  bool already_in_place(const char* source_name,
                        const struct stat& source_status, int dir_fd,
                        const char* last_name) override {
    return settings_.compare_before_copy && !settings_.strip_after_copy &&
           destination_already_installed(settings_, source_name, source_status,
                                         dir_fd, last_name,
                                         source_status_ != nullptr);
  }

  bool finish(staged_file& staged) override;

  bool same_as_destination(const staged_file& staged) override {
    return settings_.compare_before_copy && settings_.strip_after_copy &&
           stripped_copy_unchanged(staged.area->fd(), staged.name.get(),
                                   staged.area->dir_fd,
                                   final_component(staged.dest_name),
                                   source_status_ != nullptr);
  }

 private:
  // strip runs only where no other user can reach the file; a single file
  // without it is staged beside its destination, which costs less than
  // making and removing a directory.
  static staging_place staging_for(const install_settings& s) {
    if (s.strip_after_copy) return staging_place::PRIVATE_ONLY;
    return s.several_files ? staging_place::PRIVATE_IF_POSSIBLE
                           : staging_place::BESIDE;
  }

  [[nodiscard]] bool run_strip(const staged_file& staged);
  [[nodiscard]] bool strip(staged_file& staged, installed_file* file);

  const install_settings& settings_;
  const struct stat* source_status_;  // for -p; null without it
  bool strip_failed_ = false;
};

// Runs the strip program on the staged file in its private directory and
// waits for it. False after "strip failed" (or a failed fork) was
// reported: the run then ends.
bool installing_operand::run_strip(const staged_file& staged) {
  const owned_name argument(name_for_strip(staged.name.get()));
  const char* program = settings_.strip_program;
  // The child must not write our buffered output a second time.
  fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    emit_diagnostic(0, errno, "fork system call failed");
    strip_failed_ = true;
    return false;
  }
  if (child == 0) {
    release_held_signals();
    sigaction(SIGXFSZ, &file_size_signal_at_start, nullptr);
    exec_strip_in(staged.area->fd(), program, argument.get());
    emit_diagnostic(0, errno, "cannot run %s", shown_program(program));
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
  emit_diagnostic(0, 0, "%s failed", shown_program(program));
  strip_failed_ = true;
  return false;
}

// The staged copy, complete and closed, stripped in its private directory;
// then what strip left there, opened as *file.
bool installing_operand::strip(staged_file& staged, installed_file* file) {
  const int written = staged.fd;
  staged.fd = -1;
  if (close(written) != 0) {
    emit_diagnostic(0, errno, "closing %s", quote_name(staged.dest_name));
    return false;
  }
  if (!run_strip(staged)) return false;
  staged.fd = open_stripped_file(staged.area->fd(), staged.name.get(), file,
                                 &staged.status);
  if (staged.fd >= 0) return true;
  // Reported as the first change that it keeps from being made.
  const char* name = quote_name(staged.dest_name);
  if (source_status_)
    emit_diagnostic(0, errno, "cannot set time stamps for %s", name);
  else if (owner_change_requested(settings_))
    emit_diagnostic(0, errno, "cannot change ownership of %s", name);
  else
    emit_diagnostic(0, errno, "cannot change permissions of %s", name);
  return false;
}

// Strip (with -s), then the source's times (with -p), then owner and mode,
// all for the staged file alone.
bool installing_operand::finish(staged_file& staged) {
  installed_file file = {staged.fd, false, staged.area->fd(), staged.name.get()};
  if (settings_.strip_after_copy && !strip(staged, &file)) return false;
  if (source_status_ &&
      !copy_timestamps(*source_status_, file, staged.dest_name))
    return false;
  return set_owner_and_mode(settings_, file, staged.dest_name,
                            staged.area->may_inherit_acl);
}

}  // namespace

void ignore_file_size_signal() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &file_size_signal_at_start);
}

bool install_to_file(const char* source, const char* destination,
                     const copy_options* options) {
  const install_settings& settings = current_settings;
  struct stat source_status;
  if (options->keep_times && stat(source, &source_status) != 0) {
    emit_diagnostic(0, errno, "cannot stat %s", quote_name(source));
    return false;
  }
  installing_operand operand(settings,
                             options->keep_times ? &source_status : nullptr);
  copy_options for_operand = *options;
  for_operand.staged_replacement = &operand;
  const bool ok = copy_one_file(source, destination, &for_operand);
  if (operand.strip_failed()) {
    (void)release_staging_area();  // the run ends with its failure anyway
    exit(EXIT_FAILURE);
  }
  return ok;
}

bool install_into_directory(const char* source, const char* directory,
                            const copy_options* options) {
  char* destination = join_file_names(directory, final_component(source));
  const bool ok = install_to_file(source, destination, options);
  free(destination);
  return ok;
}

bool finish_installing() { return release_staging_area(); }
