// SPDX-License-Identifier: MIT
// The manual pages as the build makes them: each carries the release's
// date and version in its footer, and man reads each without a warning.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Every page, as "manSECTION/NAME.SECTION" below MAN_BUILD_DIR.
std::vector<std::string> pages() {
  std::vector<std::string> found;
  for (const char* section : {"man1", "man8"}) {
    DIR* dir = opendir((std::string(MAN_BUILD_DIR) + "/" + section).c_str());
    if (!dir) continue;
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.')
        found.push_back(std::string(section) + "/" + e->d_name);
    closedir(dir);
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ManPages, EachCarriesTheReleaseFooter) {
  const std::vector<std::string> all = pages();
  ASSERT_GE(all.size(), 6u) << "pages in " << MAN_BUILD_DIR;
  const std::string footer =
      "\"" RELEASE_DATE "\" \"Fernbrook " RELEASE_VERSION "\"";
  for (const std::string& page : all) {
    std::string text =
        harness::read_file(std::string(MAN_BUILD_DIR) + "/" + page);
    // Comment lines (the licence's) come first.
    while (text.starts_with(".\\\"")) text.erase(0, text.find('\n') + 1);
    const size_t after = text.starts_with(".TH ") ? 0 : text.find("\n.TH ");
    ASSERT_NE(after, std::string::npos) << page << " has no .TH line";
    const size_t th = after == 0 ? 0 : after + 1;
    const std::string line = text.substr(th, text.find('\n', th) - th);
    EXPECT_NE(line.find(footer), std::string::npos) << page << ": " << line;
  }
}

TEST(ManPages, ReadWithoutWarnings) {
  const std::string man = "/usr/bin/man";
  if (access(man.c_str(), X_OK) != 0)
    GTEST_SKIP() << "needs " << man << " (package man-db) to read the pages";
  for (const std::string& page : pages()) {
    harness::run_spec spec;
    spec.program = man;
    // By its path and from elsewhere, as a user opens an installed page.
    spec.argv = {"man", "--warnings", "-l",
                 std::string(MAN_BUILD_DIR) + "/" + page};
    spec.cwd = "/";
    spec.env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "MANWIDTH=80",
                "MANPAGER=cat", "PAGER=cat"};
    spec.out = harness::stream::DEV_NULL;
    SCOPED_TRACE(page);
    EXPECT_RUN(harness::run(spec), 0, "", "");
  }
}

}  // namespace
