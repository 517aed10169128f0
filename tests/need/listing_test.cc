// SPDX-License-Identifier: MIT
// display-services: the listing FIFO and the copy of the listing.
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "client_test.h"
#include "harness.h"

namespace {

using namespace need_test;

class Listing : public client_test {
 protected:
  // The client's request; without one (a failure already), the client is
  // ended so that nothing waits for it.
  bool receive_from(harness::running& client, request_record& record) {
    if (daemon.receive(record)) return true;
    end_client(client);
    return false;
  }
};

// "/tmp/file" followed by six letters or digits.
bool is_fifo_name(const std::string& name) {
  const std::string prefix = "/tmp/file";
  if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0)
    return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// The names in the client's /tmp.
std::vector<std::string> tmp_entries(const std::string& tmp) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(tmp.c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
  }
  return names;
}

// Every byte value, several records' worth.
std::string large_listing() {
  std::string text;
  for (size_t i = 0; i < 3 * record_size + 1234; ++i)
    text += static_cast<char>((i * 7 + i / 256) & 0xff);
  return text;
}

struct listing_row {
  std::string program;
  std::vector<std::string> argv;
  std::string listing;
  bool unprivileged = false;
  mode_t mask = 022;
};

TEST_F(Listing, CopiedByteForByte) {
  ASSERT_TRUE(daemon.listen());
  const listing_row rows[] = {
      {"display-services", {}, large_listing()},
      {"need", {"need", "-d"}, ""},
      {"need", {"/sbin/display-services", "foo", "bar"}, "net\tup\n"},
      {"provide", {"provide", "-display", "x"}, large_listing(), true},
      {"need", {"display-services"}, "lo\n", false, 0400},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program + (row.argv.empty() ? "" : " as " + row.argv[0]) +
                 ", " + std::to_string(row.listing.size()) + " bytes" +
                 (row.unprivileged ? ", ordinary user" : ""));
    harness::run_spec spec = client_spec(world, row.program, row.argv);
    spec.unprivileged = row.unprivileged;
    const mode_t mask = row.mask;
    spec.setup = [inner = spec.setup, mask] {
      umask(mask);
      return inner();
    };
    harness::running client = harness::spawn(spec);
    request_record record;
    if (!receive_from(client, record)) continue;
    EXPECT_TRUE(is_fifo_name(record.name)) << record.name;
    EXPECT_TRUE(is_request(record, 3, client.pid, record.name));
    struct stat st;
    const std::string fifo = seen_from_test(world.tmp, record.name);
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0) << fifo;
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0400 & ~mask);
    EXPECT_EQ(st.st_uid, row.unprivileged ? harness::unprivileged_uid : 0);
    // The reply signals arrive while the client copies: they stay blocked
    // and must neither cut the listing short nor change the status.
    const pid_t pid = client.pid;
    const auto reply = [pid] {
      for (int sig : {SIGUSR1, SIGUSR2, SIGIO}) kill(pid, sig);
    };
    std::string problem;
    EXPECT_TRUE(
        daemon.serve_listing(record, world.tmp, row.listing, problem, reply))
        << problem;
    EXPECT_RUN(harness::wait(client), 0, row.listing, "");
    EXPECT_TRUE(tmp_entries(world.tmp).empty());
  }
}

// Without a daemon nobody will ever open the FIFO: it goes.
TEST_F(Listing, MissingControlFifoRemovesListing) {
  ASSERT_EQ(unlink(world.initctl().c_str()), 0);
  EXPECT_RUN(harness::run(client_spec(world, "display-services")), 1, "",
             "Error opening\tNo such file or directory\n");
  EXPECT_EQ(tmp_entries(world.tmp), std::vector<std::string>{});
}

// No daemon has the whole request, so none will open the FIFO: it goes.
TEST_F(Listing, DaemonLeavingMidRecordRemovesTheFifo) {
  ASSERT_TRUE(daemon.listen());
  daemon.fill();
  harness::running client =
      harness::spawn(client_spec(world, "display-services"));
  EXPECT_TRUE(wait_until_writing(client.pid));
  daemon.hang_up();
  EXPECT_RUN(harness::wait(client), 1, "",
             std::string("Error writing\t") + strerror(EPIPE) + "\n");
  EXPECT_EQ(tmp_entries(world.tmp), std::vector<std::string>{});
}

// Where the client stands when the signal comes.
enum class stage { SENDING, AWAITING_THE_DAEMON, COPYING };

const char* describe(stage where) {
  switch (where) {
    case stage::SENDING:
      return "sending";
    case stage::AWAITING_THE_DAEMON:
      return "awaiting the daemon";
    case stage::COPYING:
      return "copying";
  }
  return "?";
}

// A signal that ends the client first removes its FIFO, whether it waits to
// send, waits for the daemon to open the FIFO, or copies.
TEST_F(Listing, InterruptedClientRemovesItsFifo) {
  ASSERT_TRUE(daemon.listen());
  struct row {
    int signal_number;
    stage where;
  } const rows[] = {
      {SIGINT, stage::SENDING},
      {SIGTERM, stage::SENDING},
      {SIGHUP, stage::SENDING},
      {SIGINT, stage::AWAITING_THE_DAEMON},
      {SIGTERM, stage::AWAITING_THE_DAEMON},
      {SIGHUP, stage::AWAITING_THE_DAEMON},
      {SIGTERM, stage::COPYING},
      {SIGHUP, stage::COPYING},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("signal " + std::to_string(r.signal_number) + " while " +
                 describe(r.where));
    // A full control FIFO keeps the client waiting to send.
    const size_t filler = r.where == stage::SENDING ? daemon.fill() : 0;
    harness::running client =
        harness::spawn(client_spec(world, "display-services"));
    if (r.where == stage::SENDING) {
      EXPECT_TRUE(wait_until_writing(client.pid));
      kill(client.pid, r.signal_number);
    } else {
      request_record record;
      if (!receive_from(client, record)) continue;
      if (r.where == stage::AWAITING_THE_DAEMON) {
        kill(client.pid, r.signal_number);
      } else {
        std::string problem;
        const pid_t pid = client.pid;
        const int sig = r.signal_number;
        // Whether the listing still gets written depends on how soon the
        // client goes.
        daemon.serve_listing(record, world.tmp, large_listing(), problem,
                             [pid, sig] { kill(pid, sig); });
      }
    }
    harness::run_result result = harness::wait(client);
    EXPECT_TRUE(!result.exited && result.signal == r.signal_number)
        << harness::describe(result);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(tmp_entries(world.tmp), std::vector<std::string>{});
    EXPECT_TRUE(daemon.drain(filler));
    EXPECT_TRUE(daemon.idle());
  }
}

// A parent that has the client ignore a signal keeps it ignored.
TEST_F(Listing, IgnoredHangupStaysIgnored) {
  harness::running client = harness::spawn(client_spec_with_signal(
      world, "display-services", {}, inherited_signal::IGNORED, SIGHUP));
  // Waiting for a daemon that does not read yet.
  EXPECT_TRUE(wait_until([&] { return tmp_entries(world.tmp).size() == 1; }));
  kill(client.pid, SIGHUP);
  ASSERT_TRUE(daemon.listen());
  request_record record;
  if (!receive_from(client, record)) return;
  std::string problem;
  const pid_t pid = client.pid;
  const auto hang_up = [pid] { kill(pid, SIGHUP); };
  EXPECT_TRUE(daemon.serve_listing(record, world.tmp, "lo\n", problem, hang_up))
      << problem;
  EXPECT_RUN(harness::wait(client), 0, "lo\n", "");
}

// Standard output: a failed write is reported; a pipe whose reader has gone
// ends the client by SIGPIPE, or, when the parent ignores SIGPIPE, is
// reported too.
TEST_F(Listing, FailedOutputIsReported) {
  ASSERT_TRUE(daemon.listen());
  // Makes standard output a pipe whose reader has gone.
  const auto reader_gone = [] {
    int ends[2];
    return pipe(ends) == 0 && close(ends[0]) == 0 &&
           dup2(ends[1], STDOUT_FILENO) == STDOUT_FILENO && close(ends[1]) == 0;
  };
  struct row {
    const char* what;
    harness::run_spec spec;
    int status, signal_number;
    std::string err;
  };
  row rows[] = {
      {"full device", client_spec(world, "display-services"), 1, 0,
       std::string("Error writing standard output\t") + strerror(ENOSPC) +
           "\n"},
      {"reader gone", client_spec(world, "display-services"), -1, SIGPIPE, ""},
      {"reader gone, SIGPIPE ignored",
       client_spec_with_signal(world, "display-services", {},
                               inherited_signal::IGNORED, SIGPIPE),
       1, 0,
       std::string("Error writing standard output\t") + strerror(EPIPE) + "\n"},
  };
  rows[0].spec.out = harness::stream::DEV_FULL;
  for (row* r : {&rows[1], &rows[2]})
    r->spec.setup = [inner = r->spec.setup, reader_gone] {
      return inner() && reader_gone();
    };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    harness::running client = harness::spawn(r.spec);
    request_record record;
    if (!receive_from(client, record)) continue;
    // Small enough to go into the FIFO before the client can fail.
    std::string problem;
    EXPECT_TRUE(daemon.serve_listing(record, world.tmp, "net\tup\n", problem))
        << problem;
    harness::run_result result = harness::wait(client);
    if (r.signal_number != 0) {
      EXPECT_TRUE(!result.exited && result.signal == r.signal_number)
          << harness::describe(result);
    } else {
      EXPECT_TRUE(result.exited && result.status == r.status)
          << harness::describe(result);
    }
    EXPECT_EQ(result.err, r.err);
    EXPECT_EQ(tmp_entries(world.tmp), std::vector<std::string>{});
  }
}

TEST_F(Listing, UnopenableFifoIsReportedAndLeft) {
  ASSERT_TRUE(daemon.listen());
  // While the control FIFO is full the client cannot send; meanwhile its
  // FIFO is made unreadable for it.
  const size_t filler = daemon.fill();
  harness::run_spec spec = client_spec(world, "display-services");
  spec.unprivileged = true;
  harness::running client = harness::spawn(spec);
  bool made = wait_until([&] { return !tmp_entries(world.tmp).empty(); });
  std::vector<std::string> names = tmp_entries(world.tmp);
  EXPECT_TRUE(made && names.size() == 1u);
  if (names.size() == 1u) {
    EXPECT_EQ(chmod((world.tmp + "/" + names[0]).c_str(), 0), 0);
  }
  ASSERT_TRUE(daemon.drain(filler));
  request_record record;
  if (!receive_from(client, record)) return;
  EXPECT_RUN(harness::wait(client), 1, "",
             "Error opening:\"" + record.name + "\"\tPermission denied\n");
  EXPECT_EQ(tmp_entries(world.tmp), names);
}

TEST_F(Listing, UncreatableFifoIsReported) {
  ASSERT_TRUE(daemon.listen());
  ASSERT_EQ(chmod(world.tmp.c_str(), 0755), 0);
  harness::run_spec spec = client_spec(world, "display-services");
  spec.unprivileged = true;
  harness::run_result result = harness::run(spec);
  EXPECT_TRUE(result.exited && result.status == 1) << harness::describe(result);
  EXPECT_EQ(result.out, "");
  const std::string head = "Unable to create FIFO: \"",
                    tail = "\"\tPermission denied\n";
  const std::string& err = result.err;
  EXPECT_TRUE(err.size() > head.size() + tail.size() &&
              err.rfind(head, 0) == 0 &&
              err.compare(err.size() - tail.size(), tail.size(), tail) == 0 &&
              is_fifo_name(err.substr(head.size(),
                                      err.size() - head.size() - tail.size())))
      << err;
  EXPECT_TRUE(daemon.idle());
}

TEST_F(Listing, UnusableTmpGivesNoUniqueName) {
  ASSERT_TRUE(daemon.listen());
  {
    SCOPED_TRACE("/tmp is a plain file");
    const std::string root = world.top / "root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    harness::run_spec spec = client_spec(world, "need", {"display-services"});
    spec.program = client_program("need", true);
    const std::string dev = world.dev;
    spec.setup = [root, dev] { return enter_root_with_tmp_file(root, dev); };
    EXPECT_RUN(harness::run(spec), 1, "",
               "Unable to create a unique filename\tNot a directory\n");
    EXPECT_TRUE(daemon.idle());
  }
  {
    SCOPED_TRACE("/tmp is a removed directory");
    const std::string gone = world.top / "gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0777), 0);
    harness::run_spec spec = client_spec(world, "display-services");
    const std::string dev = world.dev, top = world.top.path();
    spec.setup = [dev, gone, top] {
      // Once bound over /tmp, the directory is out of reach by its name.
      int parent = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      return parent >= 0 && enter_world(dev, gone) &&
             unlinkat(parent, "gone", AT_REMOVEDIR) == 0;
    };
    EXPECT_RUN(
        harness::run(spec), 1, "",
        "Unable to create a unique filename\tNo such file or directory\n");
    EXPECT_TRUE(daemon.idle());
  }
}

}  // namespace
