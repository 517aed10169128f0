// SPDX-License-Identifier: MIT
// Debian packages built with dpkg-buildpackage while this build's install,
// with stand-ins for the package managers, stands first on PATH, so that
// the packaging tools run it:
// - a throwaway package whose Makefile uses $(INSTALL) and $(INSTALL) -s,
//   as Debian's tools run every upstream Makefile, with
//   INSTALL='install --strip-program=true' (they strip in a later step);
// - a package of this project, built as its README tells a maintainer to:
//   nothing may be installed meanwhile, the build log must show hardened
//   compile commands, and the package must hold the programs, their other
//   names and the manual pages.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

const std::string buildpackage = "/usr/bin/dpkg-buildpackage";

struct source_file {
  const char* path;
  const char* content;
  mode_t mode = 0644;
};

// Writes the files below root, with the directories they need.
::testing::AssertionResult write_sources(const std::string& root,
                                         std::span<const source_file> files) {
  for (const source_file& f : files) {
    const std::string path = root + "/" + f.path;
    for (size_t slash = root.size();
         slash != std::string::npos; slash = path.find('/', slash + 1))
      if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
        return ::testing::AssertionFailure() << "mkdir for " << path;
    if (!harness::write_file(path, f.content) || chmod(path.c_str(), f.mode))
      return ::testing::AssertionFailure() << "writing " << path;
  }
  return ::testing::AssertionSuccess();
}

// The package managers' stand-ins: apt-get records every call; dpkg answers
// queries and records anything else. Both refuse what they record. The
// query tool reports the i386 packages and the multilib compiler missing,
// so that a native build that asks for them is caught.
const char* const apt_get_stand_in =
    "#!/bin/sh\n"
    "echo \"apt-get $*\" >>\"$PACKAGE_MANAGER_CALLS\"\n"
    "exit 1\n";
const char* const dpkg_stand_in =
    "#!/bin/sh\n"
    "case \"$1\" in\n"
    "  --print-architecture|--print-foreign-architectures|"
    "--compare-versions|\\\n"
    "  -S|--search|-L|--listfiles|-l|--list|-s|--status|--version)\n"
    "    exec /usr/bin/dpkg \"$@\" ;;\n"
    "esac\n"
    "echo \"dpkg $*\" >>\"$PACKAGE_MANAGER_CALLS\"\n"
    "exit 1\n";
const char* const dpkg_query_stand_in =
    "#!/bin/sh\n"
    "for last; do :; done\n"
    "case \"$1 $last\" in\n"
    "  \"-W \"*:i386|\"-W \"*-multilib) exit 1 ;;\n"
    "esac\n"
    "exec /usr/bin/dpkg-query \"$@\"\n";

// dir/bin, to stand first on PATH: this build's install and the stand-ins,
// which record into dir/calls.
struct tool_dir {
  std::string bin, calls;
};

tool_dir make_tool_dir(const harness::temp_dir& dir) {
  const tool_dir tools{dir / "bin", dir / "calls"};
  const source_file stand_ins[] = {{"apt-get", apt_get_stand_in, 0755},
                                   {"dpkg", dpkg_stand_in, 0755},
                                   {"dpkg-query", dpkg_query_stand_in, 0755}};
  EXPECT_TRUE(write_sources(tools.bin, stand_ins));
  EXPECT_EQ(symlink(harness::program_path("install").c_str(),
                    (tools.bin + "/install").c_str()),
            0);
  return tools;
}

std::vector<std::string> environment(const harness::temp_dir& dir,
                                     const tool_dir& tools) {
  return {"PATH=" + tools.bin + ":/usr/bin:/bin", "HOME=" + dir.path(),
          "TMPDIR=" + dir.path(), "LC_ALL=C.UTF-8",
          "PACKAGE_MANAGER_CALLS=" + tools.calls};
}

// dpkg-buildpackage in source: binary packages only, unsigned, without the
// check of the build dependencies (build-essential need not be installed).
harness::run_result build_package(const std::string& source,
                                  std::vector<std::string> env, int jobs,
                                  std::chrono::milliseconds timeout) {
  harness::run_spec spec;
  spec.program = buildpackage;
  spec.argv = {"dpkg-buildpackage", "-b", "-us", "-uc", "-d"};
  spec.cwd = source;
  env.push_back("DEB_BUILD_OPTIONS=noautodbgsym parallel=" +
                std::to_string(jobs));
  spec.env = std::move(env);
  spec.timeout = timeout;
  return harness::run(spec);
}

// The binary packages that a build left in dir.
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

// What dpkg-deb, given args, says of a package.
std::string dpkg_deb(std::vector<std::string> args) {
  harness::run_spec spec;
  spec.program = "/usr/bin/dpkg-deb";
  args.insert(args.begin(), "dpkg-deb");
  spec.argv = std::move(args);
  const harness::run_result r = harness::run(spec);
  EXPECT_TRUE(r.exited && r.status == 0) << harness::describe(r);
  return r.out;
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

std::string failed_build(const harness::run_result& r) {
  return (r.exited ? "exit " + std::to_string(r.status)
                   : "signal " + std::to_string(r.signal) + r.failure) +
         "\n--- last lines of the build\n" + tail_of(r.out) + tail_of(r.err);
}

#define SKIP_UNLESS_TOOLS(...)                                             \
  do {                                                                     \
    for (const char* tool : {__VA_ARGS__})                                 \
      if (access(tool, X_OK) != 0)                                         \
        GTEST_SKIP() << "needs " << tool                                   \
                     << " (packages dpkg-dev, debhelper, gcc and blhc)";   \
  } while (0)

#define MAINTAINER "Fernbrook tests <tests@fernbrook.example>"
// The changelog and format of a throwaway package NAME at VERSION.
#define THROWAWAY_SOURCE(name, version)                                 \
  source_file{"debian/changelog",                                       \
              name " (" version ") unstable; urgency=medium\n\n"        \
              "  * Throwaway package.\n\n"                              \
              " -- " MAINTAINER "  Mon, 01 Jan 2024 00:00:00 +0000\n"}, \
      source_file { "debian/source/format", "3.0 (native)\n" }

const source_file probe_package[] = {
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
     "Maintainer: " MAINTAINER "\n"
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
    THROWAWAY_SOURCE("fbk-probe", "1.0"),
};

TEST(DebianPackage, BuildsWithThisInstallFirstOnPath) {
  SKIP_UNLESS_TOOLS("/usr/bin/dpkg-buildpackage", "/usr/bin/dh",
                    "/usr/bin/dpkg-deb", "/usr/bin/cc");
  harness::temp_dir dir;
  const tool_dir tools = make_tool_dir(dir);
  const std::string source = dir / "fbk-probe-1.0";
  ASSERT_TRUE(write_sources(source, probe_package));

  const harness::run_result r = build_package(
      source, environment(dir, tools), 1, std::chrono::seconds(240));
  ASSERT_TRUE(r.exited && r.status == 0) << failed_build(r);
  // The Makefile ran as Debian's tools run it.
  EXPECT_NE(r.out.find("install --strip-program=true -s hello "),
            std::string::npos)
      << tail_of(r.out);

  const std::vector<std::string> debs = debs_in(dir.path());
  ASSERT_EQ(debs.size(), 1u) << "packages built: " << debs.size();
  const std::string listing = dpkg_deb({"--contents", dir / debs[0]});
  for (const auto& [path, mode] :
       {std::pair{"./usr/bin/hello", "-rwxr-xr-x root/root"},
        std::pair{"./usr/share/fbk-probe/data.txt", "-rw-r--r-- root/root"}})
    EXPECT_EQ(entry_of(listing, path).substr(0, strlen(mode)), mode)
        << path << " in\n" << listing;
}

// The project's debian/ directory as the README describes it: the shared
// libraries, the private prefix, and the documented targets alone.
const source_file project_debian_dir[] = {
    {"debian/control",
     "Source: fernbrook\n"
     "Section: utils\n"
     "Priority: optional\n"
     "Maintainer: " MAINTAINER "\n"
     "Build-Depends: debhelper-compat (= 13), cmake, ninja-build, "
     "googletest, libacl1-dev\n"
     "Standards-Version: 4.6.2\n"
     "Rules-Requires-Root: no\n"
     "\n"
     "Package: fernbrook\n"
     "Architecture: any\n"
     "Depends: ${shlibs:Depends}, ${misc:Depends}\n"
     "Description: throwaway package of the Fernbrook tests\n"
     " Built only to see that the project packages as documented.\n"},
    {"debian/rules",
     "#!/usr/bin/make -f\n"
     "export DEB_BUILD_MAINT_OPTIONS = hardening=+all\n"
     "DPKG_EXPORT_BUILDFLAGS = 1\n"
     "include /usr/share/dpkg/buildflags.mk\n"
     "export CMAKE_ARGS = -DSTATIC_PROGRAMS=OFF\n"
     "%:\n"
     "\tdh $@\n"
     "override_dh_auto_clean:\n"
     "\t$(MAKE) distclean\n"
     "override_dh_auto_build:\n"
     "\t$(MAKE) native V=1\n"
     "override_dh_auto_test:\n"
     "\t$(MAKE) check-native\n"
     "override_dh_auto_install:\n"
     "\t$(MAKE) install DESTDIR=$(CURDIR)/debian/fernbrook "
     "PREFIX=/usr/lib/fernbrook DOCDIR=/usr/share/doc/fernbrook\n",
     0755},
    THROWAWAY_SOURCE("fernbrook", RELEASE_VERSION),
};

// Copies the project's sources, without its builds and release tarballs
// or git's data, to dest.
::testing::AssertionResult copy_project(const std::string& dest) {
  harness::run_spec copy;
  copy.program = "/bin/cp";
  copy.argv = {"cp", "-a"};
  DIR* d = opendir(SOURCE_DIR);
  if (!d) return ::testing::AssertionFailure() << "cannot read " SOURCE_DIR;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == ".git" ||
        name.starts_with("build") || name.starts_with("fernbrook-"))
      continue;
    copy.argv.push_back(std::string(SOURCE_DIR) + "/" + name);
  }
  closedir(d);
  copy.argv.push_back(dest);
  copy.timeout = std::chrono::seconds(60);
  if (mkdir(dest.c_str(), 0755) != 0)
    return ::testing::AssertionFailure() << "mkdir " << dest;
  const harness::run_result r = harness::run(copy);
  if (!r.exited || r.status != 0)
    return ::testing::AssertionFailure() << harness::describe(r);
  return ::testing::AssertionSuccess();
}

TEST(DebianPackage, OfThisProjectBuildsAsDocumented) {
#ifndef PACKAGES_THE_PROJECT
  GTEST_SKIP() << "the native build's tests package the project";
#endif
  if (getenv("DEB_BUILD_ARCH") || getenv("FAKEROOTKEY"))
    GTEST_SKIP() << "runs inside a package build, which it would repeat";
  SKIP_UNLESS_TOOLS("/usr/bin/dpkg-buildpackage", "/usr/bin/dh",
                    "/usr/bin/dpkg-deb", "/usr/bin/blhc");
  harness::temp_dir dir;
  const tool_dir tools = make_tool_dir(dir);
  const std::string source = dir / "fernbrook-" RELEASE_VERSION;
  ASSERT_TRUE(copy_project(source));
  ASSERT_TRUE(write_sources(source, project_debian_dir));

  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const harness::run_result r =
      build_package(source, environment(dir, tools),
                    cores > 0 ? static_cast<int>(cores) : 1,
                    std::chrono::minutes(25));
  ASSERT_TRUE(r.exited && r.status == 0) << failed_build(r);
  EXPECT_EQ(harness::read_file(tools.calls), "");
  EXPECT_EQ((r.out + r.err).find("dpkg-shlibdeps: warning"),
            std::string::npos)
      << tail_of(r.err);

  // The log shows each command, not ninja's description of it, and the
  // build-log checker finds the hardening flags in every compile and link.
  for (const char* description : {"] Building C", "] Linking C"})
    EXPECT_EQ(r.out.find(description), std::string::npos) << description;
  const std::string log = dir / "build.log";
  ASSERT_TRUE(harness::write_file(log, r.out + r.err));
  harness::run_spec blhc;
  blhc.program = "/usr/bin/blhc";
  blhc.argv = {"blhc", "--all", log};
  blhc.timeout = std::chrono::seconds(120);
  EXPECT_RUN(harness::run(blhc), 0, "", "");

  const std::vector<std::string> debs = debs_in(dir.path());
  ASSERT_EQ(debs.size(), 1u) << "packages built: " << debs.size();
  const std::string deb = dir / debs[0];
  // Linked against the shared libraries, which the tools found.
  const std::string depends = dpkg_deb({"--field", deb, "Depends"});
  for (const char* library : {"libc6 ", "libacl1 "})
    EXPECT_NE(depends.find(library), std::string::npos) << depends;
  const std::string listing = dpkg_deb({"--contents", deb});
  const std::string program = "-rwxr-xr-x root/root";
  const std::string page = "-rw-r--r-- root/root";
  const std::string link = "lrwxrwxrwx root/root";
  const std::string top = "./usr/lib/fernbrook/";
  for (const auto& [path, mode] : {
           std::pair{top + "bin/install", program},
           std::pair{top + "bin/test", program},
           std::pair{top + "sbin/need", program},
           std::pair{top + "sbin/provide -> need", link},
           std::pair{top + "sbin/display-services -> need", link},
           std::pair{top + "sbin/pidwalk", program},
           std::pair{top + "share/man/man1/install.1", page},
           std::pair{top + "share/man/man1/test.1", page},
           std::pair{top + "share/man/man8/need.8", page},
           std::pair{top + "share/man/man8/provide.8 -> need.8", link},
           std::pair{top + "share/man/man8/display-services.8 -> need.8", link},
           std::pair{top + "share/man/man8/pidwalk.8", page},
       })
    EXPECT_EQ(entry_of(listing, path).substr(0, mode.size()), mode)
        << path << " in\n" << listing;
}

// tools/ensure-packages as a package build runs it: a missing package is
// named and nothing is installed. The stand-in query tool reports the
// package missing.
TEST(DebianPackage, NothingInstalledInAPackageBuild) {
  harness::temp_dir dir;
  const tool_dir tools = make_tool_dir(dir);
  const std::string missing = "libacl1-dev:i386";
  const std::string named = "missing build dependencies: " + missing + "\n";
  const std::string in_package_build =
      named +
      "a package build installs nothing: declare them as build dependencies\n";
  struct {
    const char* setting;
    bool optional;
    int status;
    std::string err;
  } const cases[] = {
      {"DEB_BUILD_ARCH=amd64", false, 1, in_package_build},
      {"FAKEROOTKEY=1", false, 1, in_package_build},
      {"DEPS=no", false, 1,
       named + "DEPS=no installs nothing: apt-get install " + missing + "\n"},
      {"DEB_BUILD_ARCH=amd64", true, 0,
       "not installed: " + missing + " (the tests that need them skip)\n"},
  };
  harness::run_spec spec;
  spec.program = SOURCE_DIR "/tools/ensure-packages";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    spec.argv = {"ensure-packages"};
    if (c.optional) spec.argv.push_back("--optional");
    spec.argv.push_back(missing);
    spec.env = environment(dir, tools);
    spec.env.push_back(c.setting);
    EXPECT_RUN(harness::run(spec), c.status, "", c.err);
    EXPECT_EQ(harness::read_file(tools.calls), "");
  }
  // Outside a package build the super-user's run goes on to install, and
  // the stand-ins record it: they would have caught any of the above.
  if (harness::is_root()) {
    spec.argv = {"ensure-packages", missing};
    spec.env = environment(dir, tools);
    const harness::run_result r = harness::run(spec);
    EXPECT_TRUE(r.exited && r.status != 0) << harness::describe(r);
    EXPECT_NE(harness::read_file(tools.calls), "");
  }
}

}  // namespace
