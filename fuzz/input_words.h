// SPDX-License-Identifier: MIT
// A fuzz input read as the words of a command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The NUL-separated words of bytes, at most limit of them; empty bytes make
// one empty word.
inline std::vector<std::string> split_words(std::string_view bytes, size_t limit) {
  std::vector<std::string> words;
  for (size_t start = 0; start <= bytes.size() && words.size() < limit;) {
    size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    words.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Whether every word, taken as a name, stays inside the working directory:
// none is absolute or holds "..".
inline bool words_stay_inside(const std::vector<std::string>& words) {
  for (const std::string& w : words)
    if (w.c_str()[0] == '/' || w.find("..") != std::string::npos) return false;
  return true;
}
