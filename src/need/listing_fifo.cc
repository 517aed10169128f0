#include "need/listing_fifo.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "need/unique_fd.h"

namespace {

constexpr char name_prefix[] = "/tmp/file";
constexpr int random_letters = 6;
constexpr char alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned alphabet_size = sizeof alphabet - 1;
// Bytes at or above this would favour the first letters of the alphabet.
constexpr unsigned fair_limit = 256 / alphabet_size * alphabet_size;

// Errors that say /tmp itself is unusable, so no other name would do.
bool directory_is_unusable(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

void report_no_unique_name(int error) {
  fprintf(stderr, "Unable to create a unique filename\t%s\n", strerror(error));
}

}  // namespace

bool make_listing_fifo_name(char* name) {
  memcpy(name, name_prefix, sizeof name_prefix - 1);
  char* letter = name + sizeof name_prefix - 1;
  int made = 0;
  while (made < random_letters) {
    unsigned char bytes[16];
    ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t i = 0; i < got && made < random_letters; ++i)
      if (bytes[i] < fair_limit)
        letter[made++] = alphabet[bytes[i] % alphabet_size];
  }
  letter[made] = '\0';
  return true;
}

bool create_listing_fifo(service_request& request) {
  memset(request.name, 0, sizeof request.name);
  for (int attempt = 0; attempt < listing_fifo_attempts; ++attempt) {
    if (!make_listing_fifo_name(request.name)) {
      report_no_unique_name(errno);
      return false;
    }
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

bool copy_listing(service_request& request) {
  unique_fd listing(open(request.name, O_RDONLY));
  if (!listing.is_open()) {
    fprintf(stderr, "Error opening:\"%s\"\t%s\n", request.name,
            strerror(errno));
    return false;
  }
  // The open descriptor is all the copy needs; nothing is left in /tmp.
  unlink(request.name);
  fflush(stdout);
  char* buffer = reinterpret_cast<char*>(&request);
  for (;;) {
    ssize_t got = read(listing.fd, buffer, sizeof request);
    if (got <= 0) break;  // the daemon closed its end, or the read failed
    // The listing is shown as far as it gets; a failed write changes nothing.
    [[maybe_unused]] ssize_t shown =
        write(STDOUT_FILENO, buffer, static_cast<size_t>(got));
  }
  return true;
}
