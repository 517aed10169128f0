// SPDX-License-Identifier: MIT
// Debian's packaging tools run every upstream Makefile with
// INSTALL='install --strip-program=true' and leave stripping to a later
// step of their own. A throwaway package whose Makefile uses $(INSTALL) and
// $(INSTALL) -s is built with dpkg-buildpackage while this build's install,
// alone in a private directory, stands first on PATH, so that the Makefile
// and the tools themselves run it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

const std::string buildpackage = "/usr/bin/dpkg-buildpackage";

// The package's sources.
struct source_file {
  const char* path;
  const char* content;
  mode_t mode = 0644;
};

const source_file package[] = {
    {"Makefile",
     "INSTALL ?= install\n"
     "PREFIX ?= /usr\n"
     "all: hello\n"
     "hello: hello.c\n"
     "\t$(CC) $(CPPFLAGS) $(CFLAGS) $(LDFLAGS) -o $@ hello.c\n"
     "install: hello\n"
     "\t$(INSTALL) -d $(DESTDIR)$(PREFIX)/bin "
     "$(DESTDIR)$(PREFIX)/share/fbk-probe\n"
     "\t$(INSTALL) -s hello $(DESTDIR)$(PREFIX)/bin/hello\n"
     "\t$(INSTALL) -m 0644 data.txt "
     "$(DESTDIR)$(PREFIX)/share/fbk-probe/data.txt\n"
     "clean:\n"
     "\trm -f hello\n"},
    {"hello.c",
     "#include <stdio.h>\n"
     "int main(void) { puts(\"hello\"); return 0; }\n"},
    {"data.txt", "data\n"},
    {"debian/control",
     "Source: fbk-probe\n"
     "Section: misc\n"
     "Priority: optional\n"
     "Maintainer: Fernbrook tests <tests@fernbrook.example>\n"
     "Build-Depends: debhelper-compat (= 13)\n"
     "Standards-Version: 4.6.2\n"
     "Rules-Requires-Root: no\n"
     "\n"
     "Package: fbk-probe\n"
     "Architecture: any\n"
     "Depends: ${shlibs:Depends}, ${misc:Depends}\n"
     "Description: throwaway package of the Fernbrook tests\n"
     " Built only to see that install serves a package build.\n"},
    {"debian/rules", "#!/usr/bin/make -f\n%:\n\tdh $@\n", 0755},
    {"debian/changelog",
     "fbk-probe (1.0) unstable; urgency=medium\n"
     "\n"
     "  * Throwaway package.\n"
     "\n"
     " -- Fernbrook tests <tests@fernbrook.example>  Mon, 01 Jan 2024 "
     "00:00:00 +0000\n"},
    {"debian/source/format", "3.0 (native)\n"},
};

// The binary packages that the build left in dir.
std::vector<std::string> debs_in(const std::string& dir) {
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.ends_with(".deb")) found.push_back(name);
    }
    closedir(d);
  }
  return found;
}

// The line of dpkg-deb's listing that ends with path.
std::string entry_of(const std::string& listing, const std::string& path) {
  const size_t end = listing.find(" " + path + "\n");
  if (end == std::string::npos) return "";
  const size_t start = listing.rfind('\n', end);
  return listing.substr(start == std::string::npos ? 0 : start + 1,
                        end - (start == std::string::npos ? 0 : start + 1));
}

// The last lines of a long log, for a failure message.
std::string tail_of(const std::string& text) {
  size_t at = text.size();
  for (int lines = 0; lines < 40 && at > 0; ++lines)
    at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at);
}

TEST(DebianPackage, BuildsWithThisInstallFirstOnPath) {
  for (const char* tool : {"/usr/bin/dpkg-buildpackage", "/usr/bin/dh",
                           "/usr/bin/dpkg-deb", "/usr/bin/cc"})
    if (access(tool, X_OK) != 0)
      GTEST_SKIP() << "needs " << tool
                   << " (packages dpkg-dev, debhelper and gcc)";

  harness::temp_dir dir;
  const std::string bin = dir / "bin";
  const std::string source = dir / "fbk-probe-1.0";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(symlink(harness::program_path("install").c_str(),
                    (bin + "/install").c_str()),
            0);
  for (const std::string sub : {"", "/debian", "/debian/source"})
    ASSERT_EQ(mkdir((source + sub).c_str(), 0755), 0) << sub;
  for (const source_file& f : package) {
    const std::string path = source + "/" + f.path;
    ASSERT_TRUE(harness::write_file(path, f.content)) << path;
    ASSERT_EQ(chmod(path.c_str(), f.mode), 0) << path;
  }

  harness::run_spec spec;
  spec.program = buildpackage;
  // Binary packages only, unsigned, without the check of the build
  // dependencies (build-essential need not be installed for this).
  spec.argv = {"dpkg-buildpackage", "-b", "-us", "-uc", "-d"};
  spec.cwd = source;
  spec.env = {"PATH=" + bin + ":/usr/bin:/bin", "HOME=" + dir.path(),
              "TMPDIR=" + dir.path(), "LC_ALL=C.UTF-8",
              "DEB_BUILD_OPTIONS=noautodbgsym parallel=1"};
  spec.timeout = std::chrono::seconds(240);
  const harness::run_result r = harness::run(spec);
  ASSERT_TRUE(r.exited && r.status == 0)
      << harness::describe(r) << "\n--- last lines of the build\n"
      << tail_of(r.out) << tail_of(r.err);
  // The Makefile ran as Debian's tools run it.
  EXPECT_NE(r.out.find("install --strip-program=true -s hello "),
            std::string::npos)
      << tail_of(r.out);

  const std::vector<std::string> debs = debs_in(dir.path());
  ASSERT_EQ(debs.size(), 1u) << "packages built: " << debs.size();
  harness::run_spec contents;
  contents.program = "/usr/bin/dpkg-deb";
  contents.argv = {"dpkg-deb", "--contents", dir / debs[0]};
  const harness::run_result listing = harness::run(contents);
  ASSERT_TRUE(listing.exited && listing.status == 0)
      << harness::describe(listing);
  for (const auto& [path, mode] :
       {std::pair{"./usr/bin/hello", "-rwxr-xr-x root/root"},
        std::pair{"./usr/share/fbk-probe/data.txt", "-rw-r--r-- root/root"}})
    EXPECT_EQ(entry_of(listing.out, path).substr(0, strlen(mode)), mode)
        << path << " in\n" << listing.out;
}

}  // namespace
