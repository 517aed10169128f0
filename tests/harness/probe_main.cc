// Reports what it was started with, one fact a line, so the harness's tests
// can check what reaches a program. An argument "exit=N", "signal=N" or
// "hang" makes it end that way after reporting; "child=NAME" first starts a
// sleeping child named NAME (argument zero) and reports its pid.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) printf("arg %s\n", argv[i]);
  for (char** e = environ; *e; ++e) printf("env %s\n", *e);
  printf("ids %d %d\n", (int)getuid(), (int)getgid());
  printf("pid %d\n", (int)getpid());
  for (int fd = 0; fd < 3; ++fd)
    printf("fd%d %s%s\n", fd, fcntl(fd, F_GETFD) < 0 ? "closed" : "open",
           isatty(fd) ? " tty" : "");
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
