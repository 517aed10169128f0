// SPDX-License-Identifier: MIT
#include "private_mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace need_test {

namespace {

// Gives a client its own /dev and /tmp through bind mounts, so that it finds the test's FIFO at
// /dev/initctl. client_world makes the directories and mount points in the test process;
// enter_world() or enter_root_with_tmp_file() does the mounting later, as the spec's setup step.
// That step needs the mount namespace client_spec() asks for, or it would cover the machine's own
// /dev and /tmp.
constexpr const char* devices[] = {"null", "full"};

// An existing file is accepted and keeps its content, as neither O_EXCL nor O_TRUNC is given.
bool make_file(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool bind_mount(const std::string& from, const std::string& to) {
  // MS_REC takes along the mounts below FROM. Without it, the new /dev would show empty files in
  // place of null and full, and an empty .bin.
  return mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) ==
         0;
}

std::string bin_dir() {
  std::string need = harness::program_path("need");
  return need.substr(0, need.rfind('/'));
}

// Brings the devices a program may want and this build's programs into DEV.
bool prepare_dev(const std::string& dev) {
  for (const char* name : devices)
    if (!bind_mount(std::string("/dev/") + name, dev + "/" + name))
      return false;
  return bind_mount(bin_dir(), dev + "/.bin");
}

}  // namespace

std::string devices_missing() {
  for (const char* name : devices) {
    struct stat st;
    const std::string path = std::string("/dev/") + name;
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
      return "needs the device " + path + ", which the client's /dev is given";
  }
  return "";
}

// A bind mount needs an existing target of the same kind, hence empty files for the devices and a
// directory for the programs. The chmod is needed because mkdir's mode passes through the umask.
client_world::client_world() {
  // Like the real /tmp: everybody may create files, nobody may remove others'.
  if (mkdir(dev.c_str(), 0755) < 0 || mkdir(tmp.c_str(), 0777) < 0 ||
      chmod(tmp.c_str(), 01777) < 0)
    ADD_FAILURE() << "making " << top.path() << ": " << strerror(errno);
  for (const char* name : devices)
    if (!make_file(dev + "/" + name))
      ADD_FAILURE() << "making " << dev << "/" << name;
  if (mkdir((dev + "/.bin").c_str(), 0755) < 0)
    ADD_FAILURE() << "making " << dev << "/.bin: " << strerror(errno);
}

bool enter_world(const std::string& dev, const std::string& tmp,
                 const std::function<bool()>& before) {
  if (!prepare_dev(dev)) return false;
  // BEFORE still sees the real /dev and /tmp, and what it mounts below DEV comes along with the
  // bind onto /dev.
  if (before && !before()) return false;
  // /tmp last: the test's directories may themselves lie under it.
  return bind_mount(dev, "/dev") && bind_mount(tmp, "/tmp");
}

bool enter_root_with_tmp_file(const std::string& root, const std::string& dev) {
  if (!prepare_dev(dev)) return false;
  DIR* top = opendir("/");
  if (!top) return false;
  bool ok = true;
  while (dirent* entry = readdir(top)) {
    const std::string name = entry->d_name;
    // These two are made after the loop, tmp as a plain file and dev from the prepared directory.
    if (name == "." || name == ".." || name == "tmp" || name == "dev") continue;
    const std::string real = "/" + name, copy = root + "/" + name;
    struct stat st;
    if (lstat(real.c_str(), &st) < 0) continue;
    // A bind mount would follow the link, so it is made anew: /bin pointing to usr/bin then
    // resolves inside the new root.
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(real.c_str(), target, sizeof target - 1);
      // After the first failure, ok keeps the remaining entries from being made.
      ok = ok && n > 0 &&
           symlink(std::string(target, n).c_str(), copy.c_str()) == 0;
    } else if (S_ISDIR(st.st_mode)) {
      ok = ok && mkdir(copy.c_str(), 0755) == 0 && bind_mount(real, copy);
    } else if (S_ISREG(st.st_mode)) {
      ok = ok && make_file(copy) && bind_mount(real, copy);
    }
  }
  closedir(top);
  // The bind must come before chroot, which puts DEV's path out of reach. chroot does not move the
  // working directory, so chdir does.
  return ok && make_file(root + "/tmp") &&
         mkdir((root + "/dev").c_str(), 0755) == 0 &&
         bind_mount(dev, root + "/dev") && chroot(root.c_str()) == 0 &&
         chdir("/") == 0;
}

// The /dev/.bin path exists only once prepare_dev() has run in the client's namespace; ALWAYS_VIEW
// forces it.
std::string client_program(const std::string& name, bool always_view) {
  std::string path = harness::program_path(name);
  // Out of the ordinary user's reach the harness would run a copy of its
  // own, made under /tmp, which the client's namespace replaces too.
  if (always_view || path.rfind("/tmp/", 0) == 0 ||
      !harness::others_may_enter(bin_dir()))
    return "/dev/.bin/" + name;
  return path;
}

harness::run_spec client_spec(const client_world& world,
                              const std::string& name,
                              std::vector<std::string> argv) {
  harness::run_spec spec;
  spec.program = client_program(name);
  spec.argv = std::move(argv);
  spec.mount_namespace = true;
  spec.timeout = std::chrono::seconds(30);
  // Captured by value, so the setup step does not depend on WORLD still existing when it runs.
  const std::string dev = world.dev, tmp = world.tmp;
  spec.setup = [dev, tmp] { return enter_world(dev, tmp); };
  return spec;
}

harness::run_spec client_spec_with_signal(const client_world& world,
                                          const std::string& name,
                                          std::vector<std::string> argv,
                                          inherited_signal state,
                                          int signal_number) {
  harness::run_spec spec = client_spec(world, name, std::move(argv));
  // The helper is bound into the client's /dev like bin/, so it is found
  // even where the build lies under /tmp.
  const std::string helper = "/dev/.with_signal_state";
  const std::string dev = world.dev, tmp = world.tmp;
  // The mount point must exist before the setup step binds the helper over it.
  if (!make_file(dev + "/.with_signal_state"))
    ADD_FAILURE() << "making " << dev << "/.with_signal_state";
  spec.setup = [dev, tmp] {
    return enter_world(dev, tmp, [dev] {
      return bind_mount(SIGNAL_STATE_HELPER, dev + "/.with_signal_state");
    });
  };
  // For "/dev/.bin/need" with argv {"need", "foo"} and SIGHUP ignored, the words are the helper,
  // "ignored", "1", "/dev/.bin/need", "need", "foo".
  std::vector<std::string> words = {
      helper, state == inherited_signal::PENDING ? "pending" : "ignored",
      std::to_string(signal_number), spec.program};
  // The client's argv[0] must be spelled out here, as the helper's own words now come first in
  // argv.
  if (spec.argv.empty()) spec.argv = {spec.program};
  words.insert(words.end(), spec.argv.begin(), spec.argv.end());
  spec.argv = std::move(words);
  spec.program = helper;
  return spec;
}

}  // namespace need_test
