// SPDX-License-Identifier: MIT
// install's options and operand checks, through the step that its main
// calls before any file is touched (parse_command_line), from any argument
// vector and backup environment. Checked: a run either returns silently,
// the work about to begin, with settings in range and the operands within
// the arguments, or ends with status 0 after help or version text on
// standard output, or with status 1 after messages of install's own forms
// on standard error; and a second run gives the same.
//
// Names reach only a fixture directory, made at start-up and made the
// working directory: an input with a word that starts with "/" or holds
// ".." is skipped. Nothing there changes before work begins.
// Input: a flags byte (bit 0: the first word is $SIMPLE_BACKUP_SUFFIX; bit
// 1: the next word is $VERSION_CONTROL), then zero-separated words, the
// arguments after the program name.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "copy/backup_names.h"
#include "copy/copy_options.h"
#include "exit_trap.h"
#include "fixture_dir.h"
#include "input_words.h"
#include "install/command_line.h"
#include "install/install_settings.h"
#include "support/diagnostics.h"
#include "support/locale_on_demand.h"
#include "support/quote.h"

namespace {

constexpr int work_begins = 1000;  // no exit status: the step returned

std::string fixture;

// Environment entries whose text the target rewrites in place.
char suffix_entry[512] = "SIMPLE_BACKUP_SUFFIX=";
char control_entry[512] = "VERSION_CONTROL=";

void set_entry(char* entry, const std::string& value, bool wanted) {
  char* equals = strchr(entry, '=');
  *equals = '\0';
  unsetenv(entry);
  *equals = '=';
  if (!wanted) return;
  size_t room = 511 - static_cast<size_t>(equals + 1 - entry);
  snprintf(equals + 1, room, "%s", value.c_str());
  putenv(entry);
}

struct outcome {
  int status;
  std::string out, err;
  bool operator==(const outcome&) const = default;
};

[[noreturn]] void fail(const char* what, const std::vector<std::string>& words,
                       const outcome& got) {
  fprintf(stderr, "install property broken: %s\nwords:", what);
  for (const std::string& w : words) fprintf(stderr, " \"%s\"", w.c_str());
  fprintf(stderr, "\ngot: status %d\nout: \"%.300s\"\nerr: \"%.300s\"\n",
          got.status, got.out.c_str(), got.err.c_str());
  abort();
}

bool starts_with(const std::string& s, size_t at, const char* head) {
  return s.compare(at, strlen(head), head) == 0;
}

// Every line is one of install's own: a diagnostic, the try-help line, or
// the list of valid backup words. getopt's messages show an option
// unquoted, so a word with a line feed may break a line anywhere.
bool messages_have_install_forms(const std::vector<std::string>& words,
                                 const std::string& err) {
  if (err.empty() || err.back() != '\n') return false;
  for (const std::string& w : words)
    if (w.find('\n') != std::string::npos) return true;
  for (size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
    if (!starts_with(err, at, "install: ") &&
        !starts_with(err, at, "Try `install --help' for more information.\n") &&
        !starts_with(err, at, "Valid arguments are:\n") &&
        !starts_with(err, at, "  - `"))
      return false;
  }
  return true;
}

outcome run_install(const std::vector<std::string>& words) {
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("install"));
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);

  optind = 0;  // getopt starts afresh, as in a new process
  const char* const suffix_before = backup_suffix;
  const int argc = static_cast<int>(argv.size() - 1);
  copy_options options;
  checked_command_line work{};
  trapped_run run = run_trapping_exit(
      [&] { work = parse_command_line(argc, argv.data(), &options); });
  // The suffix install chose is its own copy, for the rest of the process.
  if (backup_suffix != suffix_before) {
    free(const_cast<char*>(backup_suffix));
    backup_suffix = suffix_before;
  }
  if (run.exited) return {run.status, run.out, run.err};
  const outcome returned{work_begins, run.out, run.err};
  if (work.operand_count < 0 || work.operands < argv.data() + 1 ||
      work.operands + work.operand_count > argv.data() + argc)
    fail("operands outside the arguments", words, returned);
  return returned;
}

void check(const std::vector<std::string>& words, const outcome& o) {
  switch (o.status) {
    case work_begins:
      if (!o.out.empty() || !o.err.empty())
        fail("output before the work", words, o);
      if ((current_settings.file_mode | current_settings.directory_mode |
           current_settings.directory_mode_mentioned) & ~07777u)
        fail("modes beyond 07777", words, o);
      break;
    case 0:
      if (o.out.empty() || !o.err.empty())
        fail("success without help or version text", words, o);
      break;
    case 1:
      if (!o.out.empty()) fail("standard output on failure", words, o);
      if (!messages_have_install_forms(words, o.err))
        fail("failure without an install message", words, o);
      break;
    default:
      fail("status other than 0 and 1", words, o);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("LC_ALL", "C", 1);
  // As install's main sets them up.
  program_name = "install";
  before_quoting = before_diagnostic = use_environment_locale;
  fixture = enter_fixture_directory("install_fuzz");
  bool ok = true;
  for (const char* name : {"src", "file"}) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ok = ok && fd >= 0 && write(fd, "content\n", 8) == 8 && close(fd) == 0;
  }
  ok = ok && mkdir("dir", 0755) == 0 && symlink("dir", "link") == 0 &&
       symlink("missing", "dl") == 0;
  int fd = open("dir/inner", O_WRONLY | O_CREAT, 0644);
  ok = ok && fd >= 0 && close(fd) == 0;
  if (!ok) {
    perror("install_fuzz: fixture");
    exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<std::string> words = split_words(
      {reinterpret_cast<const char*>(data + 1), size - 1}, 18);
  if (!words_stay_inside(words)) return 0;

  bool suffix_wanted = data[0] & 1, control_wanted = data[0] & 2;
  std::string suffix, control;
  if (suffix_wanted && !words.empty()) {
    suffix = words.front();
    words.erase(words.begin());
  }
  if (control_wanted && !words.empty()) {
    control = words.front();
    words.erase(words.begin());
  }
  set_entry(suffix_entry, suffix, suffix_wanted);
  set_entry(control_entry, control, control_wanted);

  outcome first = run_install(words);
  check(words, first);
  if (!(run_install(words) == first)) fail("a second run differs", words, first);
  return 0;
}
