// SPDX-License-Identifier: MIT
/* The least work of putting one file in place through the kernel's copy:
   copy_range SOURCE DEST. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  struct stat st;
  if (stat(argv[1], &st) != 0) return 1;
  int in = open(argv[1], O_RDONLY);
  if (in < 0) return 1;
  unlink(argv[2]);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (out < 0) return 1;
  ssize_t n;
  while ((n = copy_file_range(in, NULL, out, NULL, 1 << 30, 0)) > 0) {
  }
  if (n < 0 || fchmod(out, 0644) != 0 || close(out) != 0) return 1;
  close(in);
  return 0;
}
