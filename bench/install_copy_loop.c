// SPDX-License-Identifier: MIT
/* The least work of putting files in place with a read/write loop:
   copy_loop SOURCE DEST, or copy_loop -t DIR SOURCE... (each source into
   DIR under its last component). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[128 * 1024];

static int replace(const char *source, const char *dest) {
  struct stat st;
  if (stat(source, &st) != 0) return 1;
  int in = open(source, O_RDONLY);
  if (in < 0) return 1;
  unlink(dest);
  int out = open(dest, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (out < 0) return 1;
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, (size_t)n) != n) return 1;
  if (n < 0 || fchmod(out, 0644) != 0 || close(out) != 0) return 1;
  close(in);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3) return replace(argv[1], argv[2]);
  if (argc < 3 || strcmp(argv[1], "-t") != 0) return 2;
  char dest[4096];
  for (int i = 3; i < argc; ++i) {
    const char *slash = strrchr(argv[i], '/');
    snprintf(dest, sizeof dest, "%s/%s", argv[2], slash ? slash + 1 : argv[i]);
    if (replace(argv[i], dest) != 0) return 1;
  }
  return 0;
}
