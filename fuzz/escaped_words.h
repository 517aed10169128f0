// SPDX-License-Identifier: MIT
// The property checks' own model of how a message shows the user's word.
#pragma once

#include <cstdio>
#include <string>

// A word as the messages show it: printable ASCII as it is, a backslash
// doubled, the C escapes by their letters, any other byte in octal.
inline std::string shown_escaped(const std::string& word) {
  std::string out;
  for (unsigned char c : word) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= ' ' && c < 0x7f) {
      out += static_cast<char>(c);
    } else if (c >= '\a' && c <= '\r') {
      out += '\\';
      out += "abtnvfr"[c - '\a'];
    } else {
      char octal[5];
      snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out;
}
