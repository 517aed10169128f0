// SPDX-License-Identifier: MIT
#include "support/version_banner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string banner(const char* command, const char* const* authors) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  print_version_banner(stream, command, "Fernbrook", "1.0", authors);
  // Closing brings text and size up to date, so both are read only afterwards; the buffer then
  // belongs to the caller, hence free.
  fclose(stream);
  std::string result(text, size);
  free(text);
  return result;
}

// What follows the fixed lines: the author lines.
std::string author_lines(const std::string& text) {
  // The first empty line ends the fixed text; the 2 skips both newlines.
  return text.substr(text.find("\n\n") + 2);
}

TEST(VersionBanner, FirstLineIsCommandPackageVersion) {
  const char* one[] = {"A", nullptr};
  std::string text = banner("install", one);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "install (Fernbrook) 1.0\n");
  EXPECT_NE(text.find("Copyright (C) "), std::string::npos);
  // "Fernbrook 1.0" is 13 characters, and the newline makes 14.
  EXPECT_EQ(banner(nullptr, one).substr(0, 14), "Fernbrook 1.0\n");
}

TEST(VersionBanner, AuthorLinesByCount) {
  const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"};
  const char* expected[] = {
      "Written by A.\n",
      "Written by A and B.\n",
      "Written by A, B, and C.\n",
      "Written by A, B, C,\nand D.\n",
      "Written by A, B, C,\nD, and E.\n",
      "Written by A, B, C,\nD, E, and F.\n",
      "Written by A, B, C,\nD, E, F, and G.\n",
      "Written by A, B, C,\nD, E, F, G,\nand H.\n",
      "Written by A, B, C,\nD, E, F, G,\nH, and I.\n",
      "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n",
      "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n",
  };
  // Eleven goes one past the first count that says "and others", to show that the text no longer
  // changes.
  for (size_t count = 1; count <= 11; ++count) {
    // Twelve entries, all null at first, so even eleven names leave an end marker.
    const char* authors[12] = {};
    for (size_t i = 0; i < count; ++i) authors[i] = names[i];
    EXPECT_EQ(author_lines(banner("install", authors)), expected[count - 1])
        << count << " authors";
  }
}

TEST(VersionBannerDeathTest, NoAuthorFailsAnAssertion) {
  const char* none[] = {nullptr};
  // The dot before count stands for the quote mark that the C library prints around the
  // expression.
  EXPECT_DEATH(banner("install", none),
               "version_banner\\.cc.*print_version_banner.*Assertion .count > 0");
}

}  // namespace
