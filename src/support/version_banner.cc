// SPDX-License-Identifier: MIT
#include "support/version_banner.h"

#include <cassert>

namespace {

// The author line for each number of authors; ten or more name the first
// nine and "others".
constexpr const char* author_formats[] = {
    "Written by %s.\n",
    "Written by %s and %s.\n",
    "Written by %s, %s, and %s.\n",
    "Written by %s, %s, %s,\nand %s.\n",
    "Written by %s, %s, %s,\n%s, and %s.\n",
    "Written by %s, %s, %s,\n%s, %s, and %s.\n",
    "Written by %s, %s, %s,\n%s, %s, %s, and %s.\n",
    "Written by %s, %s, %s,\n%s, %s, %s, %s,\nand %s.\n",
    "Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, and %s.\n",
    "Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, %s, and others.\n",
};

}  // namespace

void print_version_banner(FILE* stream, const char* command,
                          const char* package, const char* version,
                          const char* const* authors) {
  size_t count = 0;
  while (authors[count]) ++count;
  // An empty list has no format of its own: count - 1 below would wrap to the largest size_t.
  assert(count > 0 && "the author line needs at least one name");

  if (command)
    fprintf(stream, "%s (%s) %s\n", command, package, version);
  else
    fprintf(stream, "%s %s\n", package, version);
  // The empty line at the end separates this fixed text from the author lines.
  fputs("Copyright (C) 2026 The Fernbrook developers.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n"
        "See the licence that came with the sources for the full terms.\n"
        "\n",
        stream);

  // Unused trailing arguments are harmless to printf.
  const char* n[9] = {};
  // Entries past count stay null; the format chosen below has no %s for them. From ten names on,
  // only nine are copied.
  for (size_t i = 0; i < 9 && i < count; ++i) n[i] = authors[i];
  // One name gives index 0 and nine give 8; ten, eleven or more share index 9.
  const size_t index = count < 10 ? count - 1 : 9;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The table's entry i takes i + 1 names, the last one nine, so nine arguments serve every
  // format.
  fprintf(stream, author_formats[index], n[0], n[1], n[2], n[3], n[4], n[5],
          n[6], n[7], n[8]);
#pragma GCC diagnostic pop
}
