// For the copy module's unit tests: runs a piece of code in a forked child,
// so that code which ends the process (an assertion, a fatal diagnostic) or
// changes process-wide state (ids, mounts) can be tested. Standard error is
// captured; the wait has a deadline, after which the child is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace copy_tests {

struct child_outcome {
  bool exited = false;  // through exit; status holds its code
  int status = -1;
  int signal = 0;       // terminating signal otherwise
  bool timed_out = false;
  std::string err;      // what the child wrote to standard error
};

// body's result becomes the child's exit status.
inline child_outcome run_in_child(
    const std::function<int()>& body,
    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  child_outcome outcome;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return outcome;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return outcome;
  }
  if (pid == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    const int status = body();
    fflush(nullptr);
    _exit(status);
  }
  close(pipe_fds[1]);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto remaining_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
  };
  bool open = true;
  while (open) {
    pollfd p = {pipe_fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, remaining_ms());
    if (ready == 0) break;
    if (ready < 0) continue;
    char buffer[4096];
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0)
      outcome.err.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      open = false;
  }
  close(pipe_fds[0]);

  int wait_status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return outcome;
    if (remaining_ms() == 0) {
      outcome.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &wait_status, 0);  // SIGKILL cannot be caught
      break;
    }
    usleep(2000);
  }
  if (WIFEXITED(wait_status)) {
    outcome.exited = !outcome.timed_out;
    outcome.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    outcome.signal = WTERMSIG(wait_status);
  }
  return outcome;
}

}  // namespace copy_tests
