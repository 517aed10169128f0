// SPDX-License-Identifier: MIT
// test's whole evaluation, through the step that its main calls
// (run_expression), from any argument vector.
// Checked: the status is 0 or 1 with nothing written, or 2 with exactly
// one diagnostic line; nothing goes to standard output; a second run gives
// the same; "!" in front of a short expression negates it; and where the
// words form a string or integer comparison or a unary file test, the
// result is the one the words ask for.
//
// File names reach only a fixture directory, made at start-up and made the
// working directory: an input with a word that starts with "/" or holds
// ".." is skipped, and the fixture's links point inside it.
// Input: zero-separated words, the arguments after the program name.
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "exit_trap.h"
#include "fixture_dir.h"
#include "input_words.h"
#include "support/diagnostics.h"
#include "support/locale_on_demand.h"
#include "test_program/grammar.h"

namespace {

std::string fixture;

// One of each kind of file the primaries tell apart, by name.
void make_fixture() {
  auto file = [](const char* name, mode_t mode, const char* content) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, content, strlen(content)) < 0 ||
        fchmod(fd, mode) != 0 || close(fd) != 0) {
      perror(name);
      exit(1);
    }
  };
  file("f", 0644, "data\n");
  file("e", 0644, "");
  file("x", 0755, "#!/bin/sh\n");
  file("u", 04755, "u");
  file("g", 02755, "g");
  file("ro", 0444, "read only");
  file("none", 0, "no permissions");
  bool ok = mkdir("d", 0755) == 0 && mkdir("k", 0755) == 0 &&
            chmod("k", 01777) == 0 && symlink("f", "l") == 0 &&
            symlink("missing", "dl") == 0 && symlink("d", "ld") == 0 &&
            link("f", "h") == 0 && mkfifo("p", 0644) == 0;
  // Times apart by less than a second: ordered by nanoseconds.
  file("old", 0644, "old");
  file("new", 0644, "new");
  timespec old_times[2] = {{1000000000, 100}, {1000000000, 100}};
  timespec new_times[2] = {{1000000000, 200}, {1000000000, 200}};
  ok = ok && utimensat(AT_FDCWD, "old", old_times, 0) == 0 &&
       utimensat(AT_FDCWD, "new", new_times, 0) == 0;
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, "s");
  ok = ok && sock >= 0 &&
       bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (sock >= 0) close(sock);
  // A device only where the process may make one.
  if (mknod("c", S_IFCHR | 0644, makedev(1, 3)) != 0 && errno != EPERM) ok = false;
  if (!ok) {
    perror("test_fuzz: fixture");
    exit(1);
  }
}

struct outcome {
  int status;
  std::string err;
  bool operator==(const outcome&) const = default;
};

[[noreturn]] void fail(const char* what, const std::vector<std::string>& words,
                       const outcome& got) {
  fprintf(stderr, "test property broken: %s\nwords:", what);
  for (const std::string& w : words) fprintf(stderr, " \"%s\"", w.c_str());
  fprintf(stderr, "\ngot: status %d, \"%s\"\n", got.status, got.err.c_str());
  abort();
}

outcome run_test(const std::vector<std::string>& words) {
  std::vector<std::string> copies = words;  // main may keep pointers
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("test"));
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  int returned = -1;
  trapped_run run = run_trapping_exit([&] {
    returned = run_expression(static_cast<int>(argv.size() - 1), argv.data());
  });
  outcome o{run.exited ? run.status : returned, run.err};
  if (!run.out.empty()) fail("standard output written", words, o);
  if (o.status == 0 || o.status == 1) {
    if (!o.err.empty()) fail("a result with a diagnostic", words, o);
  } else if (o.status == 2) {
    // Every word in a message is escaped, line feeds included.
    if (o.err.compare(0, 6, "test: ") != 0 ||
        o.err.find('\n') != o.err.size() - 1)
      fail("not one diagnostic line", words, o);
  } else {
    fail("status other than 0, 1 and 2", words, o);
  }
  return o;
}

bool is_binary_operator(const std::string& w) {
  for (const char* op :
       {"=", "!=", "-nt", "-ot", "-ef", "-eq", "-ne", "-lt", "-le", "-gt",
        "-ge"})
    if (w == op) return true;
  return false;
}

// An integer word as the C locale reads it: blanks, one sign, digits,
// blanks. Gives the sign and the digits without leading zeros.
bool read_integer(const std::string& w, bool& negative, std::string& digits) {
  size_t i = 0;
  while (i < w.size() && (w[i] == ' ' || w[i] == '\t')) ++i;
  negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  size_t start = i;
  while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i;
  if (i == start) return false;
  digits = w.substr(start, i - start);
  while (i < w.size() && (w[i] == ' ' || w[i] == '\t')) ++i;
  if (i != w.size()) return false;
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.empty()) negative = false;
  return true;
}

int compare_integers(bool an, const std::string& a, bool bn,
                     const std::string& b) {
  if (an != bn) return an ? -1 : 1;
  int magnitude = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1)
                                       : a.compare(b) < 0   ? -1
                                       : a.compare(b) > 0   ? 1
                                                            : 0;
  return an ? -magnitude : magnitude;
}

bool integer_result(const std::string& op, int cmp) {
  if (op == "-eq") return cmp == 0;
  if (op == "-ne") return cmp != 0;
  if (op == "-lt") return cmp < 0;
  if (op == "-le") return cmp <= 0;
  if (op == "-gt") return cmp > 0;
  return cmp >= 0;  // -ge
}

// The left text of an integer comparison: a word, or "-l WORD"'s length.
struct side {
  bool valid, negative;
  std::string digits;
};

// "A OP B" with an integer operator, or "-l A OP B".
void check_integer_comparison(const std::vector<std::string>& words,
                              const outcome& got) {
  bool with_length = words.size() == 4;
  const std::string& op = words[with_length ? 2 : 1];
  const std::string& left_word = words[with_length ? 1 : 0];
  const std::string& right_word = words.back();
  side left{true, false, std::to_string(left_word.size())};
  if (left.digits == "0") left.digits.clear();
  if (!with_length)
    left.valid = read_integer(left_word, left.negative, left.digits);
  side right{};
  right.valid = read_integer(right_word, right.negative, right.digits);
  if (!left.valid || !right.valid) {
    if (got.status != 2 || got.err.compare(0, 22, "test: invalid integer ") != 0)
      fail("an invalid integer not reported", words, got);
    return;
  }
  int cmp = compare_integers(left.negative, left.digits, right.negative,
                             right.digits);
  if (got.status != (integer_result(op, cmp) ? 0 : 1))
    fail("wrong integer comparison", words, got);
}

// "-X NAME" for the letters whose answer the file's status alone decides.
void check_file_test(const std::vector<std::string>& words,
                     const outcome& got) {
  char letter = words[0][1];
  const char* name = words[1].c_str();
  struct stat st;
  bool found = (letter == 'h' || letter == 'L') ? lstat(name, &st) == 0
                                                : stat(name, &st) == 0;
  bool expected;
  switch (letter) {
    case 'e': case 'a': expected = found; break;
    case 'f': expected = found && S_ISREG(st.st_mode); break;
    case 'd': expected = found && S_ISDIR(st.st_mode); break;
    case 'b': expected = found && S_ISBLK(st.st_mode); break;
    case 'c': expected = found && S_ISCHR(st.st_mode); break;
    case 'p': expected = found && S_ISFIFO(st.st_mode); break;
    case 'S': expected = found && S_ISSOCK(st.st_mode); break;
    case 'h': case 'L': expected = found && S_ISLNK(st.st_mode); break;
    case 'u': expected = found && (st.st_mode & 04000); break;
    case 'g': expected = found && (st.st_mode & 02000); break;
    case 'k': expected = found && (st.st_mode & 01000); break;
    case 's': expected = found && st.st_size > 0; break;
    case 'O': expected = found && st.st_uid == geteuid(); break;
    case 'G': expected = found && st.st_gid == getegid(); break;
    case 'n': expected = !words[1].empty(); break;
    case 'z': expected = words[1].empty(); break;
    default: return;
  }
  if (got.status != (expected ? 0 : 1)) fail("wrong unary test", words, got);
}

// Where the words form one primary of a short command line, its result.
void check_known_forms(const std::vector<std::string>& words,
                       const outcome& got) {
  static const std::string integer_ops[] = {"-eq", "-ne", "-lt",
                                            "-le", "-gt", "-ge"};
  auto is_integer_op = [&](const std::string& w) {
    for (const std::string& op : integer_ops)
      if (w == op) return true;
    return false;
  };
  size_t n = words.size();
  if (n == 1 && got.status != (words[0].c_str()[0] ? 0 : 1))
    fail("one word is not its own test", words, got);
  if (n == 3 && (words[1] == "=" || words[1] == "!=")) {
    bool equal = strcmp(words[0].c_str(), words[2].c_str()) == 0;
    if (got.status != ((equal == (words[1] == "=")) ? 0 : 1))
      fail("wrong string comparison", words, got);
  }
  if (n == 3 && is_integer_op(words[1])) check_integer_comparison(words, got);
  if (n == 4 && words[0] == "-l" && is_integer_op(words[2]))
    check_integer_comparison(words, got);
  if (n == 2 && words[0].size() == 2 && words[0][0] == '-' && words[0] != "-o" &&
      words[0] != "-N")
    check_file_test(words, got);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The blanks around integers are the locale's: use a fixed one.
  setenv("LC_ALL", "C", 1);
  // As test's main sets them up.
  program_name = "test";
  exit_failure_status = 2;
  before_diagnostic = use_environment_locale;
  fixture = enter_fixture_directory("test_fuzz");
  make_fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;  // none at all for an empty input
  if (size > 0) words = split_words({reinterpret_cast<const char*>(data), size}, 256);
  if (!words_stay_inside(words)) return 0;

  outcome first = run_test(words);
  if (!(run_test(words) == first)) fail("a second run differs", words, first);
  check_known_forms(words, first);

  // "!" before one to three words negates them, except where the middle of
  // the three words it makes is a binary operator.
  if (words.size() <= 3 && !(words.size() == 2 && is_binary_operator(words[0]))) {
    std::vector<std::string> negated = words;
    negated.insert(negated.begin(), "!");
    outcome n = run_test(negated);
    outcome expected = first;
    if (expected.status < 2) expected.status = 1 - expected.status;
    if (!(n == expected)) fail("\"!\" does not negate", negated, n);
  }
  return 0;
}
