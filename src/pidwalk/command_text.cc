// SPDX-License-Identifier: MIT
#include "pidwalk/command_text.h"

#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>

bool text_locale_loaded = false;

namespace {

// Printable ASCII is printable in every locale; the backslash introduces
// the escapes, so it is one itself.
bool is_plain(unsigned char c) { return c >= ' ' && c < 0x7f && c != '\\'; }

void put_escaped(unsigned char c, FILE* stream) {
  static constexpr char letters[] = "abtnvfr";  // '\a' to '\r'
  if (c == '\\' || (c >= '\a' && c <= '\r')) {
    const char escape[2] = {'\\', c == '\\' ? '\\' : letters[c - '\a']};
    fwrite(escape, 1, sizeof escape, stream);
    return;
  }
  const char escape[4] = {'\\', static_cast<char>('0' + (c >> 6)),
                          static_cast<char>('0' + ((c >> 3) & 7)),
                          static_cast<char>('0' + (c & 7))};
  fwrite(escape, 1, sizeof escape, stream);
}

void put_each_escaped(const char* bytes, size_t count, FILE* stream) {
  for (size_t i = 0; i < count; ++i)
    put_escaped(static_cast<unsigned char>(bytes[i]), stream);
}

// Printable to the locale, yet they turn the direction of the text that
// follows: the process number, or " (hidden)", could appear elsewhere.
bool is_bidirectional_control(wint_t c) {
  return c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void load_text_locale() {
  if (text_locale_loaded) return;
  text_locale_loaded = true;
  setlocale(LC_CTYPE, "");
}

}  // namespace

void put_command_text(const char* text, FILE* stream) {
  const char* const end = text + strlen(text);
  mbstate_t state = {};
  for (const char* p = text; p < end;) {
    const char* plain = p;
    while (p < end && is_plain(static_cast<unsigned char>(*p))) ++p;
    fwrite(plain, 1, size_t(p - plain), stream);
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {  // a control character, DEL or the backslash
      put_escaped(c, stream);
      ++p;
      continue;
    }
    load_text_locale();
    wchar_t wide;
    const size_t length = mbrtowc(&wide, p, size_t(end - p), &state);
    if (length == static_cast<size_t>(-1) ||
        length == static_cast<size_t>(-2) || length == 0) {
      state = {};  // undefined after an invalid sequence
      put_escaped(c, stream);
      ++p;
      continue;
    }
    const auto character = static_cast<wint_t>(wide);
    if (iswprint(character) && !is_bidirectional_control(character))
      fwrite(p, 1, length, stream);
    else
      put_each_escaped(p, length, stream);
    p += length;
  }
}
