// SPDX-License-Identifier: MIT
// Reports what it was started with, one fact a line, so the harness's tests
// can check what reaches a program. An argument "exit=N", "signal=N" or
// "hang" makes it end that way after reporting.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

extern char** environ;

// Descriptors open above the standard three, as " 5 7", or " none".
static void print_other_fds(void) {
  printf("fds above 2:");
  int found = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (fds) {
    struct dirent* e = readdir(fds);
    if (!e) break;
    int fd = atoi(e->d_name);
    if (fd < 3 || fd == dirfd(fds)) continue;
    printf(" %d", fd);
    found = 1;
  }
  if (fds) closedir(fds);
  printf("%s\n", found ? "" : fds ? " none" : " unknown");
}

// What a standard descriptor is: "closed", "open", "open tty", or for the
// memory devices the harness offers "open null" and "open full".
static const char* kind_of_fd(int fd) {
  struct stat st;
  if (fstat(fd, &st) < 0) return "closed";
  if (isatty(fd)) return "open tty";
  if (S_ISCHR(st.st_mode) && major(st.st_rdev) == 1) {
    if (minor(st.st_rdev) == 3) return "open null";
    if (minor(st.st_rdev) == 7) return "open full";
  }
  return "open";
}

// The name the kernel gives the process, taken from its executable's name.
static void print_comm(void) {
  char comm[32] = "";
  FILE* f = fopen("/proc/self/comm", "r");
  if (f && fgets(comm, sizeof comm, f)) comm[strcspn(comm, "\n")] = 0;
  if (f) fclose(f);
  printf("comm %s\n", comm);
}

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) printf("arg %s\n", argv[i]);
  for (char** e = environ; *e; ++e) printf("env %s\n", *e);
  printf("ids %d %d\n", (int)getuid(), (int)getgid());
  printf("effective ids %d %d\n", (int)geteuid(), (int)getegid());
  printf("pid %d\n", (int)getpid());
  print_comm();
  for (int fd = 0; fd < 3; ++fd) printf("fd%d %s\n", fd, kind_of_fd(fd));
  print_other_fds();
  char input[64] = "";
  if (fcntl(0, F_GETFD) >= 0) {
    ssize_t n = read(0, input, sizeof input - 1);
    if (n > 0) input[n] = 0;
  }
  printf("input %s\n", input);
  fflush(stdout);
  fputs("to stderr\n", stderr);
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "exit=", 5) == 0) return atoi(argv[i] + 5);
    if (strncmp(argv[i], "signal=", 7) == 0) raise(atoi(argv[i] + 7));
    if (strcmp(argv[i], "hang") == 0) pause();
  }
  return 0;
}
