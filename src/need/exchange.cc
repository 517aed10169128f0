// SPDX-License-Identifier: MIT
#include "need/exchange.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/descriptors.h"

// Linux 5.6 and later; older kernels refuse the flag with EINVAL.
#ifndef GRND_INSECURE
#define GRND_INSECURE 0x0004
#endif

namespace {

// The number of the reply signal received; 0 until one arrives.
volatile sig_atomic_t reply_signal = 0;

void on_reply_signal(int signal_number) { reply_signal = signal_number; }

constexpr int reply_signals[] = {SIGUSR1, SIGUSR2, SIGIO};
constexpr int termination_signals[] = {SIGHUP, SIGINT, SIGTERM};

template <size_t count>
sigset_t signal_set(const int (&numbers)[count]) {
  sigset_t set;
  sigemptyset(&set);
  for (int number : numbers) sigaddset(&set, number);
  return set;
}

// A reply can only follow the request, so one pending before it goes out
// (left by the parent, or sent while the client waited for the daemon)
// answers nothing.
void discard_stale_replies() {
  const sigset_t replies = signal_set(reply_signals);
  const timespec no_wait = {0, 0};
  for (;;) {
    if (sigtimedwait(&replies, nullptr, &no_wait) > 0) continue;
    if (errno != EINTR) return;
  }
}

int wait_for_reply() {
  sigset_t none;
  sigemptyset(&none);
  while (reply_signal == 0) sigsuspend(&none);
  return reply_signal;
}

int exit_status_for_reply(request_code code, int signal_number) {
  const bool provide = code == REQUEST_PROVIDE;
  switch (signal_number) {
    case SIGUSR1:
      return provide ? 1 : 0;
    case SIGUSR2:
      return provide ? 0 : 2;
    case SIGIO:
      return provide ? 2 : 1;
  }
  assert(!"a reply signal without a handler");
  return 1;
}

// The listing FIFO while its name in /tmp is ours: a termination signal
// removes it before it ends the client.
const char* listing_fifo_name = nullptr;
volatile sig_atomic_t listing_fifo_in_tmp = 0;

void on_termination_signal(int signal_number) {
  if (listing_fifo_in_tmp) unlink(listing_fifo_name);
  // The signal stays blocked while this handler runs and, raised again with
  // its default action, ends the client as soon as the handler returns.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void catch_termination_signals() {
  struct sigaction action = {};
  action.sa_handler = on_termination_signal;
  action.sa_mask = signal_set(termination_signals);
  for (int number : termination_signals) {
    struct sigaction previous;
    sigaction(number, nullptr, &previous);
    // One that the parent has the client ignore stays ignored.
    if (previous.sa_handler != SIG_IGN) sigaction(number, &action, nullptr);
  }
}

// Holds the termination signals off while the FIFO's name and the record of
// it change together.
struct termination_signals_held {
  sigset_t saved;
  termination_signals_held() {
    const sigset_t held = signal_set(termination_signals);
    sigprocmask(SIG_BLOCK, &held, &saved);
  }
  ~termination_signals_held() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
  termination_signals_held(const termination_signals_held&) = delete;
  termination_signals_held& operator=(const termination_signals_held&) = delete;
};

void remove_listing_fifo() {
  termination_signals_held held;
  unlink(listing_fifo_name);
  listing_fifo_in_tmp = 0;
}

constexpr char name_prefix[] = "/tmp/file";
constexpr int random_letters = 6;
constexpr char alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned alphabet_size = sizeof alphabet - 1;
// Bytes at or above this would favour the first letters of the alphabet.
constexpr unsigned fair_limit = 256 / alphabet_size * alphabet_size;
// How many fresh names are tried before giving up when each one is taken.
constexpr int listing_fifo_attempts = 100;

// The finaliser of splitmix64: every input bit reaches every output bit.
uint64_t mix(uint64_t value) {
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
  return value ^ (value >> 31);
}

// Bytes for when the kernel has none without waiting: the random bytes it
// gave this process at exec, mixed with the time, the process id and a
// count, so that no two calls give the same bytes.
void fill_without_the_pool(unsigned char* bytes, size_t size) {
  static uint64_t draws = 0;
  uint64_t at_exec[2] = {0, 0};
  if (const void* given = reinterpret_cast<const void*>(getauxval(AT_RANDOM)))
    memcpy(at_exec, given, sizeof at_exec);
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t state = mix(at_exec[0]);
  for (uint64_t part : {at_exec[1],
                        static_cast<uint64_t>(now.tv_sec) * 1000000000u +
                            static_cast<uint64_t>(now.tv_nsec),
                        static_cast<uint64_t>(getpid()), ++draws})
    state = mix(state ^ part);
  for (size_t i = 0; i < size; ++i) {
    if (i % 8 == 0) state = mix(state + 0x9e3779b97f4a7c15u);
    bytes[i] = static_cast<unsigned char>(state >> (i % 8 * 8));
  }
}

// Boot scripts list services before the kernel's random pool is ready; the
// name only has to be hard to guess, and a taken one is retried, so nothing
// here waits. Returns how many bytes it stored, at least one.
size_t take_random_bytes(unsigned char* bytes, size_t size) {
  ssize_t got = getrandom(bytes, size, GRND_INSECURE);
  if (got < 0 && errno == EINVAL) got = getrandom(bytes, size, GRND_NONBLOCK);
  if (got > 0) return static_cast<size_t>(got);
  fill_without_the_pool(bytes, size);
  return size;
}

// Errors that say /tmp itself is unusable, so no other name would do.
bool directory_is_unusable(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

void report_no_unique_name(int error) {
  fprintf(stderr, "Unable to create a unique filename\t%s\n", strerror(error));
}

[[nodiscard]] bool make_fifo_under_fresh_name(service_request& request) {
  memset(request.name, 0, sizeof request.name);
  for (int attempt = 0; attempt < listing_fifo_attempts; ++attempt) {
    make_listing_fifo_name(request.name);
    // mkfifo never reuses an existing name, so the name is ours once it
    // succeeds.
    if (mkfifo(request.name, 0400) == 0) return true;
    if (errno == EEXIST) continue;
    if (directory_is_unusable(errno)) {
      report_no_unique_name(errno);
    } else {
      fprintf(stderr, "Unable to create FIFO: \"%s\"\t%s\n", request.name,
              strerror(errno));
    }
    return false;
  }
  report_no_unique_name(EEXIST);
  return false;
}

[[nodiscard]] bool create_listing_fifo(service_request& request) {
  catch_termination_signals();
  termination_signals_held held;
  if (!make_fifo_under_fresh_name(request)) return false;
  listing_fifo_name = request.name;
  listing_fifo_in_tmp = 1;
  return true;
}

// Writes all of bytes to standard output; false with errno set.
bool write_out(const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t put = write(STDOUT_FILENO, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Only a FIFO has a daemon at its other end. Anything else there (a
// regular file in a chroot's plain /dev, a device) would keep the request,
// or swallow it, and no answer would ever come; it is refused as having no
// daemon to reach, with the error that a socket there would give.
bool is_fifo(const unique_fd& control) {
  struct stat status;
  if (fstat(control.get(), &status) != 0) return false;
  if (S_ISFIFO(status.st_mode)) return true;
  errno = ENXIO;
  return false;
}

[[nodiscard]] bool copy_listing(service_request& request) {
  unique_fd listing(open(request.name, O_RDONLY));
  if (listing.get() < 0) {
    fprintf(stderr, "Error opening:\"%s\"\t%s\n", request.name,
            strerror(errno));
    return false;
  }
  // The open descriptor is all the copy needs; nothing is left in /tmp.
  // The name goes before the record doubles as the buffer.
  remove_listing_fifo();
  fflush(stdout);
  char* buffer = reinterpret_cast<char*>(&request);
  for (;;) {
    ssize_t got = read(listing.get(), buffer, sizeof request);
    if (got <= 0) return true;  // the daemon closed its end, or the read failed
    if (!write_out(buffer, static_cast<size_t>(got))) {
      fprintf(stderr, "Error writing standard output\t%s\n", strerror(errno));
      return false;
    }
  }
}

}  // namespace

void prepare_reply_signals() {
  const sigset_t replies = signal_set(reply_signals);
  sigprocmask(SIG_BLOCK, &replies, nullptr);

  struct sigaction action = {};
  action.sa_handler = on_reply_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int number : reply_signals) sigaction(number, &action, nullptr);
}

bool send_request(const service_request& request) {
  // No O_CREAT: without a daemon there must be no file of that name either.
  unique_fd control(open(control_fifo_path, O_WRONLY));
  if (control.get() < 0 || !is_fifo(control)) {
    fprintf(stderr, "Error opening\t%s\n", strerror(errno));
    // No daemon can have the listing FIFO's name: it would stay for good.
    if (listing_fifo_in_tmp) remove_listing_fifo();
    return false;
  }
  discard_stale_replies();
  // A daemon that goes away mid-record is reported, not a SIGPIPE; only for
  // this write, so that the listing's output keeps the usual SIGPIPE.
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  // A single write, so that the record reaches the daemon whole even when
  // other clients write at the same time.
  ssize_t written = write(control.get(), &request, sizeof request);
  // A short write sets no error number of its own.
  const int error = written < 0 ? errno : EIO;
  sigaction(SIGPIPE, &previous, nullptr);
  if (written == static_cast<ssize_t>(sizeof request)) return true;
  fprintf(stderr, "Error writing\t%s\n", strerror(error));
  // No daemon has the whole request, so none will open the listing FIFO.
  if (listing_fifo_in_tmp) remove_listing_fifo();
  return false;
}

int receive_reply(request_code code) {
  int signal_number = wait_for_reply();
  if (code == REQUEST_PROVIDE && signal_number == SIGIO)
    fputs("Error\n", stderr);
  return exit_status_for_reply(code, signal_number);
}

void make_listing_fifo_name(char* name) {
  memcpy(name, name_prefix, sizeof name_prefix - 1);
  char* letter = name + sizeof name_prefix - 1;
  int made = 0;
  while (made < random_letters) {
    unsigned char bytes[16];
    const size_t got = take_random_bytes(bytes, sizeof bytes);
    for (size_t i = 0; i < got && made < random_letters; ++i)
      if (bytes[i] < fair_limit)
        letter[made++] = alphabet[bytes[i] % alphabet_size];
  }
  letter[made] = '\0';
}

int list_services(service_request& request) {
  if (!create_listing_fifo(request) || !send_request(request) ||
      !copy_listing(request))
    return 1;
  return 0;
}
