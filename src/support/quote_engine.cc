// SPDX-License-Identifier: MIT
#include "support/quote_engine.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string_view>

namespace {

struct style_traits {
  char opening;  // 0: none
  char closing;  // 0: none
  bool backslash_escapes;
};

constexpr style_traits traits_of[] = {
    {0, 0, false},       // literal
    {0, 0, false},       // shell
    {'\'', '\'', false}, // shell-always
    {'"', '"', true},    // c
    {0, 0, true},        // escape
    {'`', '\'', true},   // locale
    {'"', '"', true},    // clocale
};

// Counts every byte of the form and keeps those that fit.
struct output {
  char* dest;
  size_t capacity;
  size_t length = 0;

  void put(char c) {
    if (length < capacity) dest[length] = c;
    ++length;
  }
  void put(std::string_view bytes) {
    for (char c : bytes) put(c);
  }
  void put_octal(unsigned char c) {
    put('\\');
    put(static_cast<char>('0' + (c >> 6)));
    put(static_cast<char>('0' + ((c >> 3) & 7)));
    put(static_cast<char>('0' + (c & 7)));
  }
};

// The letter of a byte's backslash escape, or 0.
char escape_letter(unsigned char c) {
  switch (c) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    case '\\': return '\\';
    default: return 0;
  }
}

// The escaped bytes that also make the shell style quote the whole text.
bool shell_minds_escaped(unsigned char c) {
  return c == '\n' || c == '\r' || c == '\t' || c == '\\';
}

bool shell_minds(unsigned char c, size_t i, size_t n) {
  switch (c) {
    case '{': case '}':
      return n == 1;
    case '#': case '~':
      return i == 0;
    case ' ': case '!': case '"': case '$': case '&': case '(': case ')':
    case '*': case ';': case '<': case '=': case '>': case '[': case '^':
    case '\'': case '`': case '|':
      return true;
    default:
      return false;
  }
}

// Bytes whose meaning depends on the locale: they may be unprintable or
// start a multibyte character. Every other byte is plain ASCII.
bool locale_dependent(unsigned char c) {
  return c < 0x20 || c == '@' || c >= 0x7f;
}

bool ends_trigraph(unsigned char c) {
  return std::string_view("!'()-/<=>").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Bytes that old shells take for special when they see them inside a
// multibyte character.
bool shell_minds_inside_character(unsigned char c) {
  return c == '[' || c == '\\' || c == '^' || c == '`' || c == '|';
}

// The bytes from s[i] that show as one unit: printable or not as a whole.
struct byte_group {
  size_t length;  // may be 0 after an invalid sequence; s[i] counts anyway
  bool printable;
  bool shell_minds;
};

byte_group single_byte_group(unsigned char c) {
  return {1, isprint(c) != 0, false};
}

byte_group multibyte_group(std::string_view s, size_t i) {
  byte_group group{0, true, false};
  mbstate_t state{};
  do {
    size_t at = i + group.length;
    wchar_t w;
    size_t bytes = mbrtowc(&w, s.data() + at, s.size() - at, &state);
    if (bytes == 0) break;
    if (bytes == static_cast<size_t>(-1)) {
      group.printable = false;
      break;
    }
    if (bytes == static_cast<size_t>(-2)) {
      group.printable = false;
      while (i + group.length < s.size() && s[i + group.length] != '\0')
        ++group.length;
      break;
    }
    for (size_t j = 1; j < bytes; ++j)
      if (shell_minds_inside_character(s[at + j])) group.shell_minds = true;
    if (!iswprint(w)) group.printable = false;
    group.length += bytes;
  } while (!mbsinit(&state));
  return group;
}

// One pass in one style. False when style_shell finds something the shell
// would mind: the text must then be quoted in style_shell_always instead.
bool quote_pass(output& out, std::string_view s, quote_style style,
                const quote_settings& settings, bool single_byte) {
  const style_traits traits = traits_of[style];
  const bool escapes = traits.backslash_escapes;
  const bool shell = style == style_shell;
  if (shell && s.empty()) return false;

  if (traits.opening) out.put(traits.opening);
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (escapes && traits.closing && c == traits.closing) out.put('\\');

    if (c == '\0') {
      if (escapes) {
        out.put("\\00");
        c = '0';
      }
    } else if (char letter = escape_letter(c)) {
      if (shell && shell_minds_escaped(c)) return false;
      if (escapes) {
        out.put('\\');
        out.put(letter);
        continue;
      }
    } else if (c == '?') {
      if (shell) return false;
      if (style == style_c && i + 2 < s.size() && s[i + 1] == '?' &&
          ends_trigraph(s[i + 2])) {
        out.put("?\\?");
        i += 2;
        c = s[i];
      }
    } else if (shell_minds(c, i, s.size())) {
      if (shell) return false;
      if (c == '\'' && style == style_shell_always) out.put("'\\'");
    } else if (locale_dependent(c)) {
      byte_group group =
          single_byte ? single_byte_group(c) : multibyte_group(s, i);
      if (shell && group.shell_minds) return false;
      if (group.length > 1 || (escapes && !group.printable)) {
        size_t end = i + (group.length > 0 ? group.length : 1);
        for (size_t j = i; j < end; ++j) {
          if (escapes && !group.printable)
            out.put_octal(s[j]);
          else
            out.put(s[j]);
        }
        i = end - 1;
        continue;
      }
    }

    if (escapes && in_also_escape(settings, c)) out.put('\\');
    out.put(static_cast<char>(c));
  }
  if (traits.closing) out.put(traits.closing);
  return true;
}

}  // namespace

size_t quote_into_buffer(char* dest, size_t capacity, const char* text,
                         size_t length, const quote_settings& settings) {
  const int saved_errno = errno;
  std::string_view s(text, length == QUOTE_ZERO_TERMINATED ? strlen(text)
                                                           : length);
  // Decided per call: the locale may be set at any time before it.
  const bool single_byte = MB_CUR_MAX == 1;

  output out{dest, capacity};
  if (!quote_pass(out, s, settings.style, settings, single_byte)) {
    out = output{dest, capacity};
    quote_pass(out, s, style_shell_always, settings, single_byte);
  }
  if (out.length < capacity) dest[out.length] = '\0';
  errno = saved_errno;
  return out.length;
}
