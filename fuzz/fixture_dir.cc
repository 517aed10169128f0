// SPDX-License-Identifier: MIT
#include "fixture_dir.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Empty until the directory has been made and entered; remove_directory then does nothing.
std::string directory;

int remove_entry(const char* name, const struct stat*, int, FTW*) {
  remove(name);  // what will not go is passed over
  return 0;
}

void remove_directory() {
  if (directory.empty() || chdir("/") != 0) return;
  // FTW_DEPTH visits contents before their directory, so each is empty when remove reaches it;
  // FTW_PHYS keeps the walk from following symbolic links out of the tree.
  nftw(directory.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string& enter_fixture_directory(const char* target) {
  const char* tmp = getenv("TMPDIR");
  const std::string templ =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/" + target + ".XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, zero-terminated copy.
  std::vector<char> path(templ.begin(), templ.end());
  path.push_back('\0');
  if (!mkdtemp(path.data()) || chdir(path.data()) != 0) {
    fprintf(stderr, "%s: fixture directory: ", target);
    perror(nullptr);
    exit(1);
  }
  directory = path.data();
  atexit(remove_directory);
  return directory;
}
