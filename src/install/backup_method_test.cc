// SPDX-License-Identifier: MIT
#include "install/backup_method.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "support/diagnostics.h"

namespace {

using testing::ExitedWithCode;

// VERSION_CONTROL as a test sets it, restored afterwards.
class version_control {
 public:
  explicit version_control(const char* value) {
    if (const char* old = getenv("VERSION_CONTROL")) saved_ = old, had_ = true;
    if (value) setenv("VERSION_CONTROL", value, 1);
    else unsetenv("VERSION_CONTROL");
  }
  ~version_control() {
    if (had_) setenv("VERSION_CONTROL", saved_.c_str(), 1);
    else unsetenv("VERSION_CONTROL");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

void usage_hook() {
  fprintf(stderr, "Try `%s --help' for more information.\n", program_name);
  exit(1);
}

struct selection_case {
  const char* text;
  const char* environment;  // VERSION_CONTROL; null: unset
  backup_type method;
};

constexpr selection_case selection_cases[] = {
    {nullptr, nullptr, existing_style_backups},
    {"", nullptr, existing_style_backups},
    {nullptr, "", existing_style_backups},
    {"", "", existing_style_backups},
    {"none", nullptr, disabled_backups},
    {"off", nullptr, disabled_backups},
    {"o", nullptr, disabled_backups},
    {"simple", nullptr, suffixed_backups},
    {"never", nullptr, suffixed_backups},
    {"ne", nullptr, suffixed_backups},
    {"existing", nullptr, existing_style_backups},
    {"e", nullptr, existing_style_backups},
    {"ex", nullptr, existing_style_backups},
    {"nil", nullptr, existing_style_backups},
    {"numbered", nullptr, numbered_backups},
    {"nu", nullptr, numbered_backups},
    {"t", nullptr, numbered_backups},
    {nullptr, "numbered", numbered_backups},
    {"", "never", suffixed_backups},
    {"simple", "nonsense", suffixed_backups},  // the word wins
};

TEST(BackupMethod, Selection) {
  for (const selection_case& c : selection_cases) {
    version_control setting(c.environment);
    EXPECT_EQ(select_backup_method("backup type", c.text, usage_hook), c.method)
        << "word " << (c.text ? c.text : "(none)") << ", VERSION_CONTROL "
        << (c.environment ? c.environment : "(unset)");
  }
}

TEST(BackupMethodDeathTest, BadWordsEndTheProgram) {
  harness::temp_dir dir;
  std::string path = dir / "stderr";
  auto select = [&](const char* text, const char* environment) {
    program_name = "install";
    version_control setting(environment);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    select_backup_method("backup type", text, usage_hook);
  };
  const std::string listing =
      "Valid arguments are:\n"
      "  - `none', `off'\n"
      "  - `simple', `never'\n"
      "  - `existing', `nil'\n"
      "  - `numbered', `t'\n"
      "Try `install --help' for more information.\n";

  EXPECT_EXIT(select("n", nullptr), ExitedWithCode(1), "");
  EXPECT_EQ(harness::read_file(path),
            "install: ambiguous argument `n' for `backup type'\n" + listing);
  EXPECT_EXIT(select(nullptr, "x"), ExitedWithCode(1), "");
  EXPECT_EQ(harness::read_file(path),
            "install: invalid argument `x' for `$VERSION_CONTROL'\n" + listing);
  EXPECT_EXIT(select("", "n"), ExitedWithCode(1), "");
  EXPECT_EQ(harness::read_file(path),
            "install: ambiguous argument `n' for `$VERSION_CONTROL'\n" + listing);
}

}  // namespace
