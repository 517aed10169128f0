// SPDX-License-Identifier: MIT
// The argument matcher over a table made from the input: an exact name
// wins, a prefix selects when every name it begins stands for one value,
// and the reports and the list of valid words keep their format.
// Input: a flags byte (bit 0: values given; bits 1-2: value size 1, 2 or
// 4), then zero-separated fields: the word, then up to 10 names (with
// values, each name's first byte gives its value, modulo 4).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "install/argmatch.h"
#include "input_words.h"
#include "support/diagnostics.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  fprintf(stderr, "argmatch property broken: %s\n%s\n", what, detail.c_str());
  abort();
}

ptrdiff_t expected_match(const std::string& arg,
                         const std::vector<std::string>& names,
                         const std::vector<unsigned>& values, bool has_values) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == arg) return static_cast<ptrdiff_t>(i);
  std::vector<size_t> prefixed;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i].compare(0, arg.size(), arg) == 0) prefixed.push_back(i);
  if (prefixed.empty()) return -1;
  for (size_t i : prefixed)
    if (!has_values ? i != prefixed[0] : values[i] != values[prefixed[0]])
      return -2;
  return static_cast<ptrdiff_t>(prefixed[0]);
}

std::string expected_list(const std::vector<std::string>& names,
                          const std::vector<unsigned>& values,
                          bool has_values) {
  std::string list = "Valid arguments are:";
  size_t line_start = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == 0 || !has_values || values[i] != values[line_start]) {
      list += "\n  - `" + names[i] + "'";
      line_start = i;
    } else {
      list += ", `" + names[i] + "'";
    }
  }
  return list + "\n";
}

// Runs fn with standard error going into a string.
template <typename F>
std::string captured_stderr(F fn) {
  char* text = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&text, &length);
  if (!stream) abort();
  FILE* saved = stderr;
  stderr = stream;
  fn();
  stderr = saved;
  fclose(stream);
  std::string result(text, length);
  free(text);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  program_name = "fuzz";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool has_values = data[0] & 1;
  const size_t sizes[] = {1, 2, 4, 4};
  const size_t value_size = sizes[(data[0] >> 1) & 3];

  const std::vector<std::string> fields =
      split_words({reinterpret_cast<const char*>(data + 1), size - 1}, 11);
  std::string arg = fields[0];
  std::vector<std::string> names;
  std::vector<unsigned> values;
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string name = fields[i];
    unsigned value = 0;
    if (has_values && !name.empty()) {
      value = static_cast<unsigned char>(name[0]) % 4;
      name.erase(0, 1);
    }
    names.push_back(name);
    values.push_back(value);
  }

  std::vector<const char*> table;
  for (const std::string& n : names) table.push_back(n.c_str());
  table.push_back(nullptr);
  // Values of the chosen width, compared by the matcher as raw bytes.
  std::vector<unsigned char> raw(names.size() * value_size + 1);
  for (size_t i = 0; i < names.size(); ++i)
    memcpy(&raw[i * value_size], &values[i], value_size);
  const void* value_table = has_values ? raw.data() : nullptr;

  ptrdiff_t got = match_argument(arg.c_str(), table.data(), value_table,
                                 value_size);
  ptrdiff_t want = expected_match(arg, names, values, has_values);
  if (got != want)
    fail("wrong match", "word \"" + arg + "\": got " + std::to_string(got) +
                            ", expected " + std::to_string(want));

  std::string list = captured_stderr([&] {
    list_valid_arguments(table.data(), value_table, value_size);
  });
  if (list != expected_list(names, values, has_values))
    fail("list of valid words", list);

  if (got < 0) {
    std::string report = captured_stderr(
        [&] { report_bad_argument("context", arg.c_str(), got); });
    std::string head = got == -1 ? "fuzz: invalid argument `"
                                 : "fuzz: ambiguous argument `";
    std::string tail = "' for `context'\n";
    if (report.compare(0, head.size(), head) != 0 || report.size() <
            head.size() + tail.size() ||
        report.compare(report.size() - tail.size(), tail.size(), tail) != 0 ||
        report.find('\n') != report.size() - 1)
      fail("report of a bad word", report);
  }
  return 0;
}
