// SPDX-License-Identifier: MIT
#include "install/mode_spec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Checks the parser and the replay against tables of expected octal values. Parsed lists are held
// by an owner that frees them, and one helper parses and replays in a single step, so a table row
// needs little more than a text and the expected bits. One table starts from 0, as a file and as a
// directory; another starts from chosen modes. Further tests cover rejected texts and the compiled
// entries themselves.
struct free_list {
  void operator()(mode_change_entry* list) const { free(list); }
};
using owned_list = std::unique_ptr<mode_change_entry, free_list>;

owned_list parse(const char* text) { return owned_list(parse_mode_spec(text)); }

struct mode_result {
  mode_t mode;
  mode_t mentioned;
};

// A rejected text records a failure without ending the test, and the zeroed result lets the
// remaining rows still run.
mode_result apply(const char* text, mode_t start, bool is_directory) {
  owned_list list = parse(text);
  if (!list) {
    ADD_FAILURE() << "rejected: " << text;
    return {};
  }
  mode_result r{};
  r.mode = apply_mode_changes(start, is_directory, list.get(), &r.mentioned);
  return r;
}

// What install makes of -m: the list applied to 0 as a file and as a
// directory.
struct install_case {
  const char* text;
  mode_t file, directory, directory_mentioned;
};

// The last column holds what the entries reach, not what they set: u+r,g-w+x,o= gives 0400, 020,
// 010 and, for the bare o=, all of 01007, together 01437.
constexpr install_case install_cases[] = {
    {"755", 0755, 0755, 01777},
    {"2755", 02755, 02755, 03777},
    {"7777", 07777, 07777, 07777},
    {"u+rw", 0600, 0600, 0600},
    {"u=rwx,go=rx", 0755, 0755, 01777},
    {"u=rwx,g=u", 0770, 0770, 0770},
    {"u=rwx,g=u-w", 0750, 0750, 0770},  // an action after a copy source
    {"+x", 0111, 0111, 0111},
    {"a+X", 0, 0111, 0111},
    {"a=rwX", 0666, 0777, 01777},
    {"=rwx", 0777, 0777, 01777},
    {"g+s", 02000, 02000, 02000},
    {"go-w", 0, 0, 022},
    {"=", 0, 0, 01777},
    {"4755", 04755, 04755, 05777},
    {"0", 0, 0, 01777},
    {"000", 0, 0, 01777},
    {"00755", 0755, 0755, 01777},
    {"u=g", 0, 0, 0700},
    {"+", 0, 0, 0},
    {"-", 0, 0, 0},
    {"u+r,g-w+x,o=", 0410, 0410, 01437},
    {"a=r,+w", 0666, 0666, 01777},
};

TEST(ModeSpec, FromZeroAsInstallComputesIt) {
  for (const install_case& c : install_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(apply(c.text, 0, false).mode, c.file);
    mode_result dir = apply(c.text, 0, true);
    EXPECT_EQ(dir.mode, c.directory);
    EXPECT_EQ(dir.mentioned, c.directory_mentioned);
  }
}

// The texts fail at different points: 10000 exceeds 07777, 75a leaves a letter after the digits, u
// ends without an operator, g=ur has a letter after its copy source, and a trailing comma opens a
// clause that has no operator.
TEST(ModeSpec, InvalidTexts) {
  for (const char* text :
       {"10000", "77777", "8", "9", "75a", "758", "", "u", "ug", ",", "g=ur",
        "u+r,g", "u+r,", ",u+r", "u=go", "u+x g+x", "x", "+x,", "u+wu",
        "U+x", "a=rwxa"}) {
    EXPECT_EQ(parse(text), nullptr) << "accepted \"" << text << "\"";
  }
}

TEST(ModeSpec, NumericEntry) {
  owned_list list = parse("2755");
  ASSERT_TRUE(list);
  const mode_change_entry& e = list.get()[0];
  EXPECT_EQ(e.op, '=');
  EXPECT_EQ(e.kind, CHANGE_SET_BITS);
  EXPECT_EQ(e.who_bits, 07777u);
  EXPECT_EQ(e.perm_bits, 02755u);
  // 02755 & 06000 leaves 02000, which joins the fixed 01777.
  EXPECT_EQ(e.mentioned_bits, 03777u);
  EXPECT_EQ(list.get()[1].kind, CHANGE_END);
}

TEST(ModeSpec, SymbolicEntries) {
  owned_list list = parse("ug+rX-s,=o,o-t");
  ASSERT_TRUE(list);
  const mode_change_entry* e = list.get();
  EXPECT_EQ(e[0].op, '+');
  EXPECT_EQ(e[0].kind, CHANGE_EXEC_IF_ANY);
  EXPECT_EQ(e[0].who_bits, 06770u);
  // X adds no bit here, it only sets the kind; the execute bits are decided when the list is
  // applied.
  EXPECT_EQ(e[0].perm_bits, 0444u);
  EXPECT_EQ(e[0].mentioned_bits, 0440u);
  EXPECT_EQ(e[1].op, '-');
  EXPECT_EQ(e[1].kind, CHANGE_SET_BITS);
  EXPECT_EQ(e[1].perm_bits, 06000u);
  EXPECT_EQ(e[1].mentioned_bits, 06000u);
  EXPECT_EQ(e[2].op, '=');
  EXPECT_EQ(e[2].kind, CHANGE_COPY_CLASS);
  EXPECT_EQ(e[2].who_bits, 0u);
  EXPECT_EQ(e[2].perm_bits, 07u);
  // With no class named there is no mask, so the copied class's bits are taken whole.
  EXPECT_EQ(e[2].mentioned_bits, 07u);
  EXPECT_EQ(e[3].who_bits, 01007u);
  EXPECT_EQ(e[3].mentioned_bits, 01000u);
  EXPECT_EQ(e[4].kind, CHANGE_END);
}

// Starting modes other than 0: what stays, what X sees, what a copy sees.
struct start_case {
  const char* text;
  mode_t start;
  bool is_directory;
  mode_t mode, mentioned;
};

// On a directory at 04000, 2755 names only the set-group-id bit, so 04000 is protected and joins
// 02755 to make 06755. Plain 755 names neither set-id bit and leaves both in place.
constexpr start_case start_cases[] = {
    {"a+X", 0100, false, 0111, 0111},   // already executable: X adds to all
    {"a+X", 0644, false, 0644, 0},      // not executable: a file stays so
    {"u=g", 0750, false, 0550, 04700},   // the group's bits, as they stand
    {"g=u,o=g", 0700, false, 0777, 03077},  // a copy sees the entry before it
    {"o=u", 0500, false, 0505, 01007},
    {"go=u", 0640, false, 0666, 03077},   // read and write both spread
    {"u+x,g=u", 0400, false, 0550, 02170},
    {"=", 06755, true, 06000, 01777},   // set-id bits of a directory stay
    {"755", 06700, true, 06755, 01777},
    {"755", 06700, false, 0755, 07777},  // a file protects nothing
    {"2755", 04000, true, 06755, 03777},
    {"g-s", 06755, true, 04755, 02000},
    {"a=", 06777, true, 06000, 01777},
    {"u=rwx", 014777, false, 0777, 04700},  // only 12 bits survive
    {"-x", 0755, false, 0644, 0111},
    {"+", 0644, false, 0644, 0},
};

TEST(ModeSpec, FromOtherStarts) {
  for (const start_case& c : start_cases) {
    SCOPED_TRACE(testing::Message() << c.text << " on 0" << std::oct << c.start
                                    << (c.is_directory ? " (directory)" : ""));
    mode_result r = apply(c.text, c.start, c.is_directory);
    EXPECT_EQ(r.mode, c.mode) << std::oct << r.mode;
    EXPECT_EQ(r.mentioned, c.mentioned) << std::oct << r.mentioned;
  }
}

TEST(ModeSpec, MentionedIsOptional) {
  owned_list list = parse("u=rw");
  ASSERT_TRUE(list);
  // The = clears the owner's 0700 and sets 0600, while group and others keep 077; the null pointer
  // skips the report of touched bits.
  EXPECT_EQ(apply_mode_changes(0777, false, list.get(), nullptr), 0677u);
}

}  // namespace
