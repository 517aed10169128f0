// SPDX-License-Identifier: MIT
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>

namespace harness {

std::string program_path(std::string_view name) {
  return std::string(BIN_DIR) + "/" + std::string(name);
}

namespace {

// In the child: report why the run could not start and give up.
[[noreturn]] void child_fail(int report_fd, const char* what) {
  char text[512];
  int n = snprintf(text, sizeof text, "%s: %s", what, strerror(errno));
  if (n > 0 && write(report_fd, text, static_cast<size_t>(n)) < 0) {
    // Nothing else can be told from here.
  }
  _exit(127);
}

// Sets up the child's standard descriptors from the prepared targets (-1
// means close it). Targets are first moved out of the way of 0..2.
bool install_std_fds(const int (&target)[3]) {
  int high[3];
  for (int i = 0; i < 3; ++i) {
    high[i] = target[i] < 0 ? -1 : fcntl(target[i], F_DUPFD_CLOEXEC, 10);
    if (target[i] >= 0 && high[i] < 0) return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (high[i] < 0) {
      close(i);
    } else if (dup2(high[i], i) < 0) {
      return false;
    }
  }
  return true;
}

// Only the three standard descriptors (and the report pipe, closed by the
// exec itself) reach the program. Where close_range cannot do it (before
// Linux 5.11 it lacks CLOSE_RANGE_CLOEXEC), every open descriptor is marked
// one by one.
bool keep_only_std_fds() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  bool marked = true;
  while (dirent* e = readdir(fds)) {
    int fd = atoi(e->d_name);
    if (fd < 3 || fd == dirfd(fds)) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
      marked = false;
  }
  closedir(fds);
  return marked;
}

void reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
}

[[noreturn]] void exec_program(const run_spec& spec, const int (&target)[3],
                               int report_fd) {
  if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) < 0)
    child_fail(report_fd, "chdir");
  if (!install_std_fds(target)) child_fail(report_fd, "standard descriptors");
  if (spec.setup && !spec.setup()) child_fail(report_fd, "setup");
  if (spec.unprivileged &&
      (setgroups(0, nullptr) < 0 || setgid(unprivileged_gid) < 0 ||
       setuid(unprivileged_uid) < 0))
    child_fail(report_fd, "dropping privileges");
  reset_signals();
  if (!keep_only_std_fds()) child_fail(report_fd, "closing descriptors");

  std::vector<char*> argv, envp;
  std::vector<std::string> args = spec.argv;
  if (args.empty()) args.push_back(spec.program);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = spec.env;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  execve(spec.program.c_str(), argv.data(), envp.data());
  child_fail(report_fd, "exec");
}

// pid 1 of a fresh pid namespace: mounts its own /proc, runs the test's
// set-up, starts the program, reaps everything, and hands the program's wait
// status to the harness through status_fd.
[[noreturn]] void namespace_init(const run_spec& spec, const int (&target)[3],
                                 int report_fd, int status_fd) {
  if (!mount_proc()) child_fail(report_fd, "mounting /proc");
  if (spec.init_setup && !spec.init_setup())
    child_fail(report_fd, "init_setup");
  pid_t program = fork();
  if (program < 0) child_fail(report_fd, "fork");
  if (program == 0) {
    close(status_fd);
    exec_program(spec, target, report_fd);
  }
  close(report_fd);
  for (int i = 0; i < 3; ++i) close(i);
  int status = 0;
  for (;;) {
    int s;
    pid_t done = ::wait(&s);
    if (done == program) {
      status = s;
      break;
    }
    if (done < 0 && errno != EINTR) break;
  }
  if (write(status_fd, &status, sizeof status) < 0) _exit(127);
  _exit(0);
}

int open_or_die(const char* path, int flags) {
  int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "open " << path << ": " << strerror(errno);
  return fd;
}

struct pty_pair {
  int master = -1, slave = -1;
};

pty_pair open_pty() {
  pty_pair p;
  p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.master < 0 || grantpt(p.master) < 0 || unlockpt(p.master) < 0) {
    ADD_FAILURE() << "pseudo-terminal: " << strerror(errno);
    return p;
  }
  p.slave = open(ptsname(p.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw;
  if (p.slave >= 0 && tcgetattr(p.slave, &raw) == 0) {
    cfmakeraw(&raw);  // bytes pass unchanged in both directions
    tcsetattr(p.slave, TCSANOW, &raw);
  }
  return p;
}

void set_nonblocking(int fd) {
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) < 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  chmod(path.c_str(), 0700);  // tests may leave directories unreadable
  if (DIR* dir = opendir(path.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(dir);
    for (const auto& name : names) remove_tree(path + "/" + name);
  }
  rmdir(path.c_str());
}

// Runs that drop privileges (run_spec::unprivileged, or a setup that changes
// the ids itself) execute and preload files as the ordinary user, who cannot
// reach a build inside a private directory (under /root, or made by
// mktemp -d). Such files are run from copies where that user can reach them.

bool others_may_enter(const std::string& dir) {
  char* resolved = realpath(dir.c_str(), nullptr);
  if (!resolved) return false;
  std::string path = resolved;
  free(resolved);
  for (;;) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (path == "/") return true;
    size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

namespace {

bool others_may_reach(const std::string& file) {
  char* resolved = realpath(file.c_str(), nullptr);
  if (!resolved) return false;
  std::string path = resolved;
  free(resolved);
  return others_may_enter(path.substr(0, std::max<size_t>(path.rfind('/'), 1)));
}

// The harness's directory of copies, made under TMPDIR when others may enter
// it (else /tmp) the first time a copy is needed, and removed when the
// process that made it ends.
struct copy_directory {
  std::string path;
  pid_t owner = getpid();
  std::map<std::string, std::string> copy_of;  // by the source's identity

  ~copy_directory() {
    if (!path.empty() && getpid() == owner) remove_tree(path);
  }

  bool exists() {
    if (!path.empty()) return true;
    const char* tmpdir = getenv("TMPDIR");
    for (std::string base : {tmpdir && *tmpdir ? tmpdir : "/tmp", "/tmp"}) {
      if (!others_may_enter(base)) continue;
      std::string templ = base + "/fbrun.XXXXXX";
      if (!mkdtemp(templ.data())) continue;
      if (chmod(templ.c_str(), 0755) == 0) {
        path = templ;
        return true;
      }
      rmdir(templ.c_str());
    }
    return false;
  }
};

copy_directory& copies() {
  static copy_directory directory;
  return directory;
}

// For a forked child of the test that ends without running the destructors
// (run_in_child's _exit): removes the copies that it made itself.
void remove_own_copies() {
  copy_directory& directory = copies();
  if (directory.path.empty() || directory.owner != getpid()) return;
  remove_tree(directory.path);
  directory.path.clear();
}

// Copies the content of FROM into the new file TO, then gives it FROM's
// owner and mode (set-id bits included: chown would clear them).
bool copy_file(const std::string& from, const std::string& to,
               const struct stat& st) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  bool ok = out >= 0;
  char buf[65536];
  ssize_t n;
  while (ok && (n = read(in, buf, sizeof buf)) != 0)
    ok = n > 0 && write(out, buf, static_cast<size_t>(n)) == n;
  ok = ok && fchown(out, st.st_uid, st.st_gid) == 0 &&
       fchmod(out, st.st_mode & 07777) == 0;
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  return ok;
}

// FILE, or, when it is a regular file out of the ordinary user's reach, a
// copy of it under the same name that the user can reach.
std::string reachable_copy(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      others_may_reach(file))
    return file;
  copy_directory& directory = copies();
  std::string identity = std::to_string(st.st_dev) + ":" +
                         std::to_string(st.st_ino) + ":" +
                         std::to_string(st.st_size) + ":" +
                         std::to_string(st.st_mtim.tv_sec) + "." +
                         std::to_string(st.st_mtim.tv_nsec);
  auto known = directory.copy_of.find(identity);
  if (known != directory.copy_of.end()) return known->second;
  if (!directory.exists()) {
    ADD_FAILURE() << "no directory that the ordinary user can reach, for "
                  << file;
    return file;
  }
  // Under its own name: the kernel names the process after it. A forked
  // child of the test shares the directory but not this process's record
  // of it, so each copy gets a subdirectory of a name nobody took.
  std::string subdir = directory.path + "/XXXXXX";
  if (!mkdtemp(subdir.data())) {
    ADD_FAILURE() << "copying " << file << ": " << strerror(errno);
    return file;
  }
  std::string copy = subdir + "/" + file.substr(file.rfind('/') + 1);
  if (chmod(subdir.c_str(), 0755) != 0 || !copy_file(file, copy, st)) {
    ADD_FAILURE() << "copying " << file << ": " << strerror(errno);
    return file;
  }
  return directory.copy_of[identity] = copy;
}

// The libraries of an LD_PRELOAD value, separated by blanks or colons, with
// each one named by a path replaced by its reachable copy.
std::string reachable_preloads(const std::string& list) {
  std::string result;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = std::min(list.find_first_of(" :", start), list.size());
    std::string library = list.substr(start, end - start);
    if (!library.empty()) {
      if (!result.empty()) result += ':';
      bool by_path = library.find('/') != std::string::npos;
      result += by_path ? reachable_copy(library) : library;
    }
    start = end + 1;
  }
  return result;
}

// Only root can drop privileges, so only root's runs need the copies.
run_spec with_reachable_files(const run_spec& spec) {
  run_spec reachable = spec;
  if (!is_root()) return reachable;
  if (reachable.argv.empty()) reachable.argv.push_back(spec.program);
  reachable.program = reachable_copy(spec.program);
  const std::string preload = "LD_PRELOAD=";
  for (auto& e : reachable.env)
    if (e.starts_with(preload))
      e = preload + reachable_preloads(e.substr(preload.size()));
  return reachable;
}

}  // namespace

running spawn(const run_spec& requested) {
  const run_spec spec = with_reachable_files(requested);
  signal(SIGPIPE, SIG_IGN);  // a program that ignores its input must not kill us
  running child;
  child.input = spec.input;
  child.deadline = std::chrono::steady_clock::now() + spec.timeout;

  pty_pair pty;
  if (spec.in == stream::PTY || spec.out == stream::PTY ||
      spec.err == stream::PTY)
    pty = open_pty();

  int target[3] = {-1, -1, -1};
  int to_close[8];
  int n_close = 0;
  const stream kinds[3] = {spec.in, spec.out, spec.err};
  for (int i = 0; i < 3; ++i) {
    switch (kinds[i]) {
      case stream::PIPE: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) < 0) {
          ADD_FAILURE() << "pipe: " << strerror(errno);
          break;
        }
        int mine = i == 0 ? p[1] : p[0], theirs = i == 0 ? p[0] : p[1];
        (i == 0 ? child.in_fd : i == 1 ? child.out_fd : child.err_fd) = mine;
        target[i] = theirs;
        to_close[n_close++] = theirs;
        break;
      }
      case stream::CLOSED:
        break;
      case stream::PTY:
        target[i] = pty.slave;
        break;
      case stream::DEV_NULL:
        target[i] = to_close[n_close++] = open_or_die("/dev/null", O_RDWR);
        break;
      case stream::DEV_FULL:
        target[i] = to_close[n_close++] = open_or_die("/dev/full", O_RDWR);
        break;
      case stream::INHERIT:
        target[i] = i;
        break;
    }
  }
  // One pseudo-terminal serves every stream that asked for one; its master
  // carries the input and collects the output.
  if (pty.master >= 0) {
    if (spec.in == stream::PTY) {
      child.in_fd = dup(pty.master);
      child.in_is_pty = true;
    }
    if (spec.out == stream::PTY)
      child.out_fd = pty.master;
    else if (spec.err == stream::PTY)
      child.err_fd = pty.master;
    else
      to_close[n_close++] = pty.master;
  }

  int report[2], status[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) < 0 ||
      (spec.pid_namespace && pipe2(status, O_CLOEXEC) < 0)) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return child;
  }

  child.pid = fork();
  if (child.pid == 0) {
    // The harness's ends of the pipes must not stay open in processes that
    // never exec, or the program would wait forever for the end of its input.
    for (int fd : {report[0], status[0], child.in_fd, child.out_fd,
                   child.err_fd, pty.master})
      if (fd >= 0) close(fd);
    setsid();  // its own process group, so a timeout can end all of it
    if (spec.mount_namespace || spec.pid_namespace) {
      if (spec.pid_namespace && unshare(CLONE_NEWPID) < 0)
        child_fail(report[1], "unshare");
      const char* step = nullptr;
      if (!enter_private_mount_namespace(&step)) child_fail(report[1], step);
    }
    if (!spec.pid_namespace) exec_program(spec, target, report[1]);
    pid_t init = fork();
    if (init < 0) child_fail(report[1], "fork");
    if (init == 0) namespace_init(spec, target, report[1], status[1]);
    _exit(0);  // pid 1 lives on in its namespace; the harness waits on it
  }
  if (child.pid < 0) ADD_FAILURE() << "fork: " << strerror(errno);

  for (int i = 0; i < n_close; ++i)
    if (to_close[i] >= 0) close(to_close[i]);
  if (pty.slave >= 0) close(pty.slave);
  close(report[1]);
  child.report_fd = report[0];
  if (status[1] >= 0) close(status[1]);
  child.status_fd = status[0];
  set_nonblocking(child.in_fd);
  set_nonblocking(child.out_fd);
  set_nonblocking(child.err_fd);
  if (child.input.empty() && !child.in_is_pty) close_fd(child.in_fd);
  return child;
}

namespace {

// Reads what is there; false once the descriptor is at its end.
bool drain(int& fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    close_fd(fd);  // end of file, or EIO from a pty whose slave is gone
    return false;
  }
}

}  // namespace

run_result wait(running& child) {
  run_result result;
  if (child.pid < 0) {
    result.failure = "not started";
    return result;
  }
  // With a pid namespace, child.pid exits at once; the program's end shows
  // as its wait status arriving on status_fd.
  std::string status_bytes;
  const bool via_status = child.status_fd >= 0;
  bool reaped = false;
  int wstatus = 0;
  auto after_exit = std::chrono::steady_clock::time_point::max();
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (!reaped && waitpid(child.pid, &wstatus, WNOHANG) == child.pid)
      reaped = true;
    // pid 1 of a namespace closes the status pipe as it ends.
    bool program_done = reaped && (!via_status || child.status_fd < 0);
    if (program_done && after_exit == after_exit.max())
      after_exit = now + std::chrono::milliseconds(500);
    bool streams_open = child.out_fd >= 0 || child.err_fd >= 0 ||
                        child.report_fd >= 0 || child.status_fd >= 0;
    if (program_done && !streams_open) break;
    if (now >= after_exit) break;  // something else holds the pipes open
    if (now >= child.deadline) {
      result.timed_out = true;
      kill(-child.pid, SIGKILL);
      kill(child.pid, SIGKILL);
      if (!reaped) waitpid(child.pid, &wstatus, 0);
      reaped = true;
      break;
    }

    pollfd fds[5];
    int n = 0;
    int* owners[5];
    std::string* sinks[5];
    auto add = [&](int& fd, short events, std::string* sink) {
      if (fd < 0) return;
      fds[n] = {fd, events, 0};
      owners[n] = &fd;
      sinks[n++] = sink;
    };
    add(child.out_fd, POLLIN, &result.out);
    add(child.err_fd, POLLIN, &result.err);
    add(child.report_fd, POLLIN, &result.failure);
    add(child.status_fd, POLLIN, &status_bytes);
    if (!child.input.empty()) add(child.in_fd, POLLOUT, nullptr);
    poll(fds, static_cast<nfds_t>(n), 10);
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (sinks[i]) {
        drain(*owners[i], *sinks[i]);
        continue;
      }
      ssize_t w = write(child.in_fd, child.input.data(), child.input.size());
      if (w > 0) child.input.erase(0, static_cast<size_t>(w));
      if ((w < 0 && errno != EAGAIN) ||
          (child.input.empty() && !child.in_is_pty))
        close_fd(child.in_fd);
    }
  }
  close_fd(child.in_fd);
  close_fd(child.out_fd);
  close_fd(child.err_fd);
  close_fd(child.report_fd);
  close_fd(child.status_fd);

  if (!result.timed_out && status_bytes.size() >= sizeof(int))
    memcpy(&wstatus, status_bytes.data(), sizeof(int));
  else if (!result.timed_out && via_status && result.failure.empty())
    result.failure = "no status from the namespace";
  if (result.timed_out) {
    result.failure = "timed out";
  } else if (result.failure.empty() && WIFEXITED(wstatus)) {
    result.exited = true;
    result.status = WEXITSTATUS(wstatus);
  } else if (result.failure.empty() && WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  child.pid = -1;
  return result;
}

running start_in_child(const std::function<int()>& body,
                       std::chrono::milliseconds timeout) {
  running child;
  child.deadline = std::chrono::steady_clock::now() + timeout;
  int err[2];
  if (pipe2(err, O_CLOEXEC) < 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return child;
  }
  fflush(nullptr);  // nothing buffered may come out twice
  child.pid = fork();
  if (child.pid == 0) {
    close(err[0]);
    dup2(err[1], STDERR_FILENO);
    const int status = body();
    fflush(nullptr);
    remove_own_copies();
    _exit(status);
  }
  if (child.pid < 0) ADD_FAILURE() << "fork: " << strerror(errno);
  close(err[1]);
  child.err_fd = err[0];
  set_nonblocking(child.err_fd);
  return child;
}

run_result run_in_child(const std::function<int()>& body,
                        std::chrono::milliseconds timeout) {
  running child = start_in_child(body, timeout);
  return wait(child);
}

std::string describe(const run_result& r) {
  std::string d;
  if (!r.failure.empty())
    d = "failure (" + r.failure + ")";
  else if (r.exited)
    d = "exit " + std::to_string(r.status);
  else
    d = "signal " + std::to_string(r.signal);
  return d + "; stderr: \"" + r.err + "\"";
}

temp_dir::temp_dir() {
  const char* tmpdir = getenv("TMPDIR");
  std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
  // The super-user's tests drop privileges and hand fixtures to the ordinary
  // user, who must be able to reach them: a TMPDIR below a closed directory
  // gives way to /tmp then.
  if (is_root() && !others_may_enter(base)) base = "/tmp";
  std::string templ = base + "/fbtest.XXXXXX";
  if (!mkdtemp(templ.data()) || chmod(templ.c_str(), 0755) != 0)
    ADD_FAILURE() << "making " << templ << ": " << strerror(errno);
  path_ = templ;
}

temp_dir::~temp_dir() { remove_tree(path_); }

std::string temp_dir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void temp_dir::give_to_unprivileged() const {
  if (chown(path_.c_str(), unprivileged_uid, unprivileged_gid) < 0)
    ADD_FAILURE() << "chown " << path_ << ": " << strerror(errno);
}

bool write_file(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && done == bytes.size();
}

std::optional<std::string> read_file_if_openable(const std::string& path,
                                                 int flags) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    content.append(buf, static_cast<size_t>(n));
  close(fd);
  return content;
}

std::string read_file(const std::string& path) {
  return read_file_if_openable(path).value_or("");
}

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path << ": " << strerror(errno);
  return status;
}

bool is_root() { return geteuid() == 0; }

bool install_syscall_filter(std::span<const sock_filter> body) {
#if defined(__x86_64__)
  constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
  constexpr uint32_t arch = AUDIT_ARCH_I386;
#else
#error "no seccomp architecture for this machine"
#endif
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  code.insert(code.end(), body.begin(), body.end());
  sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool refuse_syscalls(std::span<const refused_syscall> calls) {
  std::vector<sock_filter> body;
  for (const refused_syscall& c : calls) {
    // The number afresh: the row before may have loaded an argument.
    body.push_back(
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    // Each failed test jumps past the rest of this row's instructions.
    uint8_t rest = static_cast<uint8_t>(2 * c.when.size() + 1);
    body.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(c.nr), 0, rest));
    for (const auto& [arg, value] : c.when) {
      rest = static_cast<uint8_t>(rest - 2);
      // The low word comes first on these little-endian machines.
      body.push_back(BPF_STMT(
          BPF_LD | BPF_W | BPF_ABS,
          static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * arg)));
      body.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, rest));
    }
    body.push_back(BPF_STMT(BPF_RET | BPF_K,
                            SECCOMP_RET_ERRNO | static_cast<uint32_t>(c.error)));
  }
  body.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return install_syscall_filter(body);
}

}  // namespace harness
