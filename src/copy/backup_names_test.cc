// SPDX-License-Identifier: MIT
#include "copy/backup_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using testing::ExitedWithCode;

// Takes over a name from make_backup_name, which the caller has to free, and returns it as a
// string that can be compared without leaking.
std::string take(char* owned) {
  std::string copy(owned);
  free(owned);
  return copy;
}

class BackupNames : public testing::Test {
 protected:
  // backup_suffix is global, so a test's choice would carry over into the next one. The reset also
  // drops a pointer into a string that was local to the test body.
  void TearDown() override { backup_suffix = "~"; }

  // Creates the entries (empty files) in the test's directory.
  void create(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries)
      ASSERT_TRUE(harness::write_file(dir_ / entry, "")) << entry;
  }

  // The backup name of NAME in the test's directory, without the directory.
  std::string backup_of(const std::string& name, backup_type method) {
    std::string made = take(make_backup_name((dir_ / name).c_str(), method));
    std::string prefix = dir_.path() + "/";
    // The directory part must come back unchanged, although the scan and the limit query briefly
    // overwrite the component that follows it.
    EXPECT_EQ(made.compare(0, prefix.size(), prefix), 0) << made;
    return made.substr(prefix.size());
  }

  harness::temp_dir dir_;
};

TEST_F(BackupNames, Suffixed) {
  // No directory "dir" has to exist: a suffixed name needs no scan, and a component of two bytes
  // is too short for the limit query.
  EXPECT_EQ(take(make_backup_name("dir/f", suffixed_backups)), "dir/f~");
  create({"f.~1~"});  // not looked at
  EXPECT_EQ(backup_of("f", suffixed_backups), "f~");
  backup_suffix = ".bak";
  EXPECT_EQ(backup_of("f", suffixed_backups), "f.bak");
  backup_suffix = ".a-rather-long-suffix";
  EXPECT_EQ(backup_of("f", suffixed_backups), "f.a-rather-long-suffix");
  // With an empty suffix only its zero byte is copied, so the result is the file's own name.
  backup_suffix = "";
  EXPECT_EQ(backup_of("f", suffixed_backups), "f");
}

struct scan_case {
  std::vector<std::string> entries;
  std::string numbered;  // the name under numbered_backups
  const char* existing;  // under existing_style_backups; null: not tried
};

// Defined before scan_cases because variables in one file are initialized in order of definition,
// and the table builds its strings from this one.
const std::string twenty_nines(20, '9');

// Several rows reach the step where the number gains a digit. For "f.~999999~" the buffer starts
// at the file length plus 10 bytes, and seven digits with ".~", "~" and the zero byte need the
// file length plus 11, so it is reallocated before "0999999~" is raised to "1000000~". Rows with
// two numbers put a shorter one beside a longer one, since length is compared before digits.
const scan_case scan_cases[] = {
    {{}, "f.~1~", "f~"},
    {{"f"}, "f.~1~", "f~"},
    {{"f.~1~", "f.~2~", "f.~10~"}, "f.~11~", "f.~11~"},
    {{"f.~9~"}, "f.~10~", "f.~10~"},
    {{"f.~3~"}, "f.~4~", "f.~4~"},
    {{"f.~10~", "f.~9~"}, "f.~11~", "f.~11~"},
    // Not numbered backups of f.
    {{"f.~0~", "f.~01~", "f.~1~x", "f.~~", "f.~1a~", "f~", "f.~-1~", "f.~+1~",
      "f.~ 1~", "f.~1~~", "ff.~7~", "g.~5~", "f.1~", "xf.~4~"},
     "f.~1~", "f~"},
    // Longer than five digits, and past the range of any integer type.
    {{"f.~123456789012~", "f.~99~"}, "f.~123456789013~", "f.~123456789013~"},
    {{"f.~999999~"}, "f.~1000000~", "f.~1000000~"},
    {{"f.~999999~", "f.~1000000~"}, "f.~1000001~", "f.~1000001~"},
    {{"f.~" + twenty_nines + "~", "f.~5~"},
     "f.~1" + std::string(20, '0') + "~", nullptr},
    {{"f.~18446744073709551615~", "f.~4294967295~"}, "f.~18446744073709551616~",
     nullptr},
};

TEST_F(BackupNames, NumberedScan) {
  for (const scan_case& c : scan_cases) {
    // Each case gets its own directory, because entries left from another would raise the highest
    // number.
    harness::temp_dir dir;
    std::string file = dir / "f";
    for (const std::string& entry : c.entries)
      ASSERT_TRUE(harness::write_file(dir / entry, ""));
    std::string prefix = dir.path() + "/";
    SCOPED_TRACE(testing::Message() << "first entry: "
                                    << (c.entries.empty() ? "(none)" : c.entries[0]));
    EXPECT_EQ(take(make_backup_name(file.c_str(), numbered_backups)),
              prefix + c.numbered);
    // The same directory serves both methods, since making a name creates nothing on disk.
    if (c.existing) {
      EXPECT_EQ(take(make_backup_name(file.c_str(), existing_style_backups)),
                prefix + c.existing);
    }
  }
}

TEST_F(BackupNames, HighestWhateverTheListingOrder) {
  std::vector<std::string> entries;
  // The buffer already holds one more than the highest number seen, so an entry equal to it must
  // count too. If 29 is read first, the buffer holds 30, and the entry 30 must still raise it to
  // 31. If 30 comes first, the buffer holds 31 and 29 is passed over.
  for (int n : {17, 3, 30, 9, 1, 22, 10, 29, 2, 19, 11, 8, 25})
    entries.push_back("f.~" + std::to_string(n) + "~");
  create(entries);
  EXPECT_EQ(backup_of("f", numbered_backups), "f.~31~");
}

// A name without a slash starts at its last component, so the "." put in its place is the whole
// path that opendir receives.
TEST_F(BackupNames, BareNameScansTheWorkingDirectory) {
  create({"f.~6~"});
  // Keeps a handle on the old working directory, which later tests in this process still depend
  // on.
  int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(back, 0);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  std::string made = take(make_backup_name("f", numbered_backups));
  ASSERT_EQ(fchdir(back), 0);
  close(back);
  EXPECT_EQ(made, "f.~7~");
}

// When opendir fails, the scan leaves ".~1~" in the buffer and reports that it found none, so the
// existing number 4 has no effect on the result.
TEST_F(BackupNames, UnreadableDirectoryCountsNothing) {
  std::string sub = dir_ / "d";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_TRUE(harness::write_file(sub + "/f.~4~", ""));
  ASSERT_EQ(chmod(sub.c_str(), 0311), 0);  // searchable, not readable
  std::string file = sub + "/f";

  if (harness::is_root()) {
    // The super-user reads it all the same.
    EXPECT_EQ(take(make_backup_name(file.c_str(), numbered_backups)),
              sub + "/f.~5~");
    // The mode bits do not stop the super-user, so the unreadable case runs in a child that gives
    // up its identity. It changes the group first, because after setuid it would no longer be
    // allowed to. Status 2 means that the switch failed, 1 that the name was wrong.
    dir_.give_to_unprivileged();
    EXPECT_EXIT(
        {
          if (setgid(harness::unprivileged_gid) != 0 ||
              setuid(harness::unprivileged_uid) != 0)
            exit(2);
          std::string made = take(make_backup_name(file.c_str(), numbered_backups));
          fprintf(stderr, "%s", made.c_str());
          exit(made == sub + "/f.~1~" ? 0 : 1);
        },
        ExitedWithCode(0), "");
  } else {
    EXPECT_EQ(take(make_backup_name(file.c_str(), numbered_backups)),
              sub + "/f.~1~");
  }
  chmod(sub.c_str(), 0755);
}

// The name-length query answers as a test sets it and notes what it was
// asked, while an object of this class lives.
class limit_stand_in {
 public:
  limit_stand_in(long answer, int error) : saved_(name_length_query) {
    answer_ = answer;
    error_ = error;
    asked_.clear();
    name_length_query = query;
  }
  ~limit_stand_in() { name_length_query = saved_; }
  // A copy would put the saved pointer back a second time when it was destroyed.
  limit_stand_in(const limit_stand_in&) = delete;
  limit_stand_in& operator=(const limit_stand_in&) = delete;
  static const std::vector<std::string>& asked() { return asked_; }

 private:
  static long query(const char* directory, int name) {
    asked_.push_back(directory);
    EXPECT_EQ(name, _PC_NAME_MAX);
    // Without an error errno is left as the caller set it, because zero alongside -1 is what tells
    // "no limit" from a failed query.
    if (error_ != 0) errno = error_;
    return answer_;
  }
  static inline long answer_;
  static inline int error_;
  static inline std::vector<std::string> asked_;
  long (*saved_)(const char*, int);
};

struct fit_case {
  std::string file;    // given to make_backup_name
  long answer;         // of the query, with error as the error number
  int error;
  const char* asked;   // the directory asked about; null: not asked
  std::string backup;  // the suffixed backup name
};

// With "~" added, a13 gives the longest component that skips the query and a14 the shortest that
// causes it.
const std::string a13(13, 'a'), a14(14, 'a'), a300(300, 'a');

const fit_case fit_cases[] = {
    // A 14-byte component fits anywhere: the directory is not asked.
    {"d/" + a13, 5, 0, nullptr, "d/" + a13 + "~"},
    {a13, 5, 0, nullptr, a13 + "~"},
    // From 15 bytes on, the answer is the limit.
    {"d/" + a14, 15, 0, "d/.", "d/" + a14 + "~"},
    {"d/" + a14, 14, 0, "d/.", "d/" + std::string(13, 'a') + "~"},
    {"d/" + a14, 10, 0, "d/.", "d/" + std::string(9, 'a') + "~"},
    {"d/e/" + a14, 10, 0, "d/e/.", "d/e/" + std::string(9, 'a') + "~"},
    {a14, 10, 0, ".", std::string(9, 'a') + "~"},
    // No limit known; a failed query keeps 255.
    {"d/" + a300, -1, 0, "d/.", "d/" + a300 + "~"},
    {"d/" + a300, -1, EACCES, "d/.", "d/" + std::string(254, 'a') + "~"},
    {"d/" + a14, -1, EACCES, "d/.", "d/" + a14 + "~"},
};

TEST_F(BackupNames, FittedToTheLimitTheDirectoryReports) {
  for (const fit_case& c : fit_cases) {
    SCOPED_TRACE(testing::Message()
                 << c.file.substr(0, 5) << "... of " << c.file.size()
                 << " bytes, answer " << c.answer << ", errno " << c.error);
    limit_stand_in query(c.answer, c.error);
    errno = EIO;  // cleared before the query: -1 alone means no limit
    EXPECT_EQ(take(make_backup_name(c.file.c_str(), suffixed_backups)),
              c.backup);
    // Comparing the whole list also checks that the directory was asked exactly once.
    if (c.asked)
      EXPECT_EQ(limit_stand_in::asked(), std::vector<std::string>{c.asked});
    else
      EXPECT_TRUE(limit_stand_in::asked().empty());
  }
}

// Names at the 255-byte limit of the test's directory, as the system
// reports it.
TEST_F(BackupNames, FittedToTheDirectoryLimit) {
  // The lengths below are worked out for a limit of 255 and would prove nothing under another.
  if (pathconf(dir_.path().c_str(), _PC_NAME_MAX) != 255)
    GTEST_SKIP() << "the temporary directory " << dir_.path()
                 << " does not take names of exactly 255 bytes";
  std::string longest(255, 'a');
  EXPECT_EQ(backup_of(longest, suffixed_backups), std::string(254, 'a') + "~");
  // No numbered backup exists, so ".~1~" is tried and found too long. The cut removes the number
  // as well, which leaves the same name as the suffixed method.
  EXPECT_EQ(backup_of(longest, numbered_backups), std::string(254, 'a') + "~");

  std::string n250(250, 'b');  // n250.~1~ is 255 bytes: it fits
  EXPECT_EQ(backup_of(n250, numbered_backups), n250 + ".~1~");

  std::string n252(252, 'c');  // n252.~1~ is 257 bytes
  // 252 bytes and the four of ".~1~" make 256, one over the limit. The file's own 252 bytes are
  // below it, so none of them is cut and "~" alone replaces the number.
  EXPECT_EQ(backup_of(n252, numbered_backups), n252 + "~");

  std::string n251(251, 'd');  // .~9~ fits exactly, .~10~ does not
  create({n251 + ".~9~"});
  // Going from 9 to 10 adds a digit, so the scan reports a longer name and the limit is checked;
  // 251 and 5 bytes make 256.
  EXPECT_EQ(backup_of(n251, numbered_backups), n251 + "~");
  std::string n249(249, 'e');
  create({n249 + ".~1~"});
  // The new number is as long as the one found, so the name is returned without asking for the
  // limit.
  EXPECT_EQ(backup_of(n249, existing_style_backups), n249 + ".~2~");

  backup_suffix = ".orig";
  EXPECT_EQ(backup_of(n250, suffixed_backups), n250 + ".orig");
  std::string n251b(251, 'f');
  // One byte more than above, and the whole suffix gives way to "~" rather than being shortened.
  EXPECT_EQ(backup_of(n251b, suffixed_backups), n251b + "~");
}

TEST_F(BackupNames, UnknownLimitIsTaken255) {
  // The directory does not exist: the query fails and 255 stands.
  std::string file = dir_ / "missing/" + std::string(255, 'a');
  EXPECT_EQ(take(make_backup_name(file.c_str(), suffixed_backups)),
            dir_ / "missing/" + std::string(254, 'a') + "~");
  std::string fits = dir_ / "missing/" + std::string(200, 'a');
  // opendir fails here too, so numbering starts at 1, and 204 bytes are within 255.
  EXPECT_EQ(take(make_backup_name(fits.c_str(), numbered_backups)),
            fits + ".~1~");
}

TEST_F(BackupNames, OverlongComponentKeepsTheFileName) {
  // A suffix with a slash makes a component of its own; the over-long one is
  // replaced by the file's own name and "~".
  std::string suffix = "/" + std::string(300, 'x');
  // Only the pointer is stored, so suffix has to outlive the call below.
  backup_suffix = suffix.c_str();
  // The last component is now the 300 bytes after the slash, over the 255 assumed when the query
  // fails for the absent directory "f". The cut is counted from the start of the file's own
  // component, where one byte is kept and "~" follows.
  EXPECT_EQ(backup_of("f", suffixed_backups), "f~");
}

}  // namespace
