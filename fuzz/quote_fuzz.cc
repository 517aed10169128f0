// SPDX-License-Identifier: MIT
// Quoting in every style, in the C and the C.UTF-8 locale, checked against
// what each style promises: literal copies; the shell styles give back the
// text when a shell reads the form; the escape styles decode back to the
// text, show nothing unprintable raw and leave printable characters alone.
// Also: the measuring and the cut-off writes agree, errno is kept, and the
// slots hold their own texts.
// Input: a flags byte (bits 0-2: how much room the cut-off write gets; bit
// 3: extra bytes to escape follow as a count byte and up to 7 bytes; bits
// 4-7: the style and locale whose slots and cut-off writes are checked),
// then the text, zero bytes included.
#include <clocale>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <memory>
#include <string>
#include <string_view>

#include "support/quote.h"
#include "support/quote_engine.h"

namespace {

locale_t c_locale, utf8_locale;

struct context {
  std::string_view text;
  quote_style style;
  bool utf8;
};

[[noreturn]] void fail(const context& c, const char* what,
                       std::string_view form) {
  fprintf(stderr, "quote property broken: %s (style %s, %s locale)\n", what,
          quote_style_names[c.style], c.utf8 ? "C.UTF-8" : "C");
  fputs("text:", stderr);
  for (unsigned char b : c.text) fprintf(stderr, " %02x", b);
  fputs("\nform:", stderr);
  for (unsigned char b : form) fprintf(stderr, " %02x", b);
  fputc('\n', stderr);
  abort();
}

struct free_deleter {
  void operator()(char* p) const { free(p); }
};
using buffer = std::unique_ptr<char, free_deleter>;

// An allocation of exactly n bytes, so that the sanitizer sees any byte
// written beyond the capacity.
buffer exact_buffer(size_t n) {
  return buffer(static_cast<char*>(malloc(n ? n : 1)));
}

std::string quoted(const context& c, const quote_settings& settings) {
  buffer none = exact_buffer(0);
  errno = 4711;
  size_t full = quote_into_buffer(none.get(), 0, c.text.data(), c.text.size(),
                                  settings);
  if (errno != 4711) fail(c, "errno changed while measuring", {});
  buffer whole = exact_buffer(full + 1);
  if (quote_into_buffer(whole.get(), full + 1, c.text.data(), c.text.size(),
                        settings) != full)
    fail(c, "writing and measuring disagree", {});
  std::string form(whole.get(), full);
  if (whole.get()[full] != '\0') fail(c, "no terminating zero", form);
  return form;
}

void check_cut_off(const context& c, const quote_settings& settings,
                   const std::string& form, unsigned room_choice) {
  // Capacities around the interesting points: nothing, one byte, the
  // middle, exactly the form (no room for the zero), and more.
  size_t full = form.size();
  size_t choices[] = {0, 1, full / 2, full > 0 ? full - 1 : 0, full,
                      full + 1, full + 2, full * 2 + 3};
  size_t capacity = choices[room_choice % 8];
  buffer dest = exact_buffer(capacity);
  if (quote_into_buffer(dest.get(), capacity, c.text.data(), c.text.size(),
                        settings) != full)
    fail(c, "cut-off write returns another length", form);
  size_t kept = capacity < full ? capacity : full;
  if (memcmp(dest.get(), form.data(), kept) != 0)
    fail(c, "cut-off write differs from the form", form);
  if (full < capacity && dest.get()[full] != '\0')
    fail(c, "no zero after a form that fits", form);
}

bool shell_would_mind(std::string_view s) {
  if (s.empty()) return true;
  if (s[0] == '#' || s[0] == '~') return true;
  if (s == "{" || s == "}") return true;
  for (char ch : s)
    if (strchr(" !\"$&()*;<=>[^?'`|\\\n\r\t", ch) && ch != '\0') return true;
  return false;
}

std::string shell_always_form(std::string_view s) {
  std::string form = "'";
  for (char ch : s) form += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return form + "'";
}

// How a shell reads one word: '...' copies, \x is x, anything else is
// itself.
bool shell_read(std::string_view form, std::string& out) {
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '\'') {
      size_t end = form.find('\'', i + 1);
      if (end == std::string_view::npos) return false;
      out.append(form.substr(i + 1, end - i - 1));
      i = end;
    } else if (form[i] == '\\') {
      if (++i == form.size()) return false;
      out += form[i];
    } else {
      out += form[i];
    }
  }
  return true;
}

struct quotes {
  char opening, closing;  // 0: none
};

quotes quotes_of(quote_style style) {
  switch (style) {
    case style_c: case style_clocale: return {'"', '"'};
    case style_locale: return {'`', '\''};
    default: return {0, 0};
  }
}

bool is_octal(char ch) { return '0' <= ch && ch <= '7'; }

// Undoes the backslash escapes; false when the form is malformed (an
// escape cut off, a closing quote inside, quotes missing).
bool unescape(std::string_view form, quotes q, std::string& out) {
  if (q.opening) {
    if (form.size() < 2 || form.front() != q.opening ||
        form.back() != q.closing)
      return false;
    form = form.substr(1, form.size() - 2);
  }
  for (size_t i = 0; i < form.size(); ++i) {
    char ch = form[i];
    if (ch != '\\') {
      if (q.closing && ch == q.closing) return false;
      out += ch;
      continue;
    }
    if (++i == form.size()) return false;
    ch = form[i];
    if (const char* letter = strchr("abfnrtv", ch); letter && ch) {
      out += "\a\b\f\n\r\t\v"[letter - "abfnrtv"];
    } else if (is_octal(ch)) {
      if (i + 2 >= form.size() || !is_octal(form[i + 1]) ||
          !is_octal(form[i + 2]))
        return false;
      out += static_cast<char>((ch - '0') * 64 + (form[i + 1] - '0') * 8 +
                               (form[i + 2] - '0'));
      i += 2;
    } else {
      out += ch;
    }
  }
  return true;
}

// Nothing a terminal would act on: in C, printable ASCII only; in C.UTF-8,
// whole characters that the locale calls printable.
bool shows_safely(std::string_view form, bool utf8) {
  if (!utf8) {
    for (unsigned char b : form)
      if (b < 0x20 || b > 0x7e) return false;
    return true;
  }
  mbstate_t state{};
  for (size_t i = 0; i < form.size();) {
    wchar_t w;
    size_t n = mbrtowc(&w, form.data() + i, form.size() - i, &state);
    if (n == 0 || n > form.size() - i || !iswprint(static_cast<wint_t>(w)))
      return false;
    i += n;
  }
  return true;
}

bool ends_trigraph(char ch) { return ch && strchr("!'()-/<=>", ch); }

// True when nothing in s needs an escape: the form is then s between the
// quotes.
bool needs_no_escape(std::string_view s, const context& c,
                     const quote_settings& settings, quotes q) {
  if (!shows_safely(s, c.utf8)) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char b = s[i];
    if (b == '\\' || (q.closing && b == q.closing) ||
        in_also_escape(settings, b))
      return false;
    if (c.style == style_c && b == '?' && i + 2 < s.size() &&
        s[i + 1] == '?' && ends_trigraph(s[i + 2]))
      return false;
  }
  return true;
}

void check_escaped_form(const context& c, const quote_settings& settings,
                        const std::string& form, bool plain_members) {
  quotes q = quotes_of(c.style);
  size_t bound = (plain_members ? 4 : 5) * c.text.size() + 2;
  if (form.size() > bound) fail(c, "form longer than the bound", form);
  if (!shows_safely(form, c.utf8))
    fail(c, "form shows an unprintable byte raw", form);
  std::string back;
  if (!unescape(form, q, back)) {
    // Members that are escape letters, octal digits or the closing quote
    // make the form ambiguous by design; nothing here adds such members.
    if (plain_members) fail(c, "form does not decode", form);
  } else if (plain_members && back != c.text) {
    fail(c, "form decodes to another text", form);
  }
  if (needs_no_escape(c.text, c, settings, q)) {
    std::string expected;
    if (q.opening) expected += q.opening;
    expected.append(c.text);
    if (q.closing) expected += q.closing;
    if (form != expected) fail(c, "printable text was changed", form);
  }
}

void check_form(const context& c, const quote_settings& settings,
                const std::string& form, bool plain_members) {
  switch (c.style) {
    case style_literal:
      if (form != c.text) fail(c, "literal form differs from the text", form);
      break;
    case style_shell:
    case style_shell_always: {
      bool quoted_whole = c.style == style_shell_always ||
                          shell_would_mind(c.text);
      std::string expected =
          quoted_whole ? shell_always_form(c.text) : std::string(c.text);
      if (form != expected) fail(c, "shell form is not the expected one", form);
      std::string back;
      if (!shell_read(form, back) || back != c.text)
        fail(c, "a shell reads another text", form);
      if (form.size() > 4 * c.text.size() + 2)
        fail(c, "form longer than the bound", form);
      break;
    }
    default:
      check_escaped_form(c, settings, form, plain_members);
      break;
  }
}

// Slots keep their own texts: quoting into another slot leaves one alone.
void check_slots(const context& c, const quote_settings& settings,
                 const std::string& form, unsigned slot_choice) {
  int slot = static_cast<int>(slot_choice % 4);
  errno = 815;
  const char* in_slot =
      quote_into_slot(slot, c.text.data(), c.text.size(), settings);
  if (errno != 815) fail(c, "errno changed by a slot", form);
  if (memcmp(in_slot, form.data(), form.size()) != 0 ||
      in_slot[form.size()] != '\0')
    fail(c, "slot holds another form", form);
  quote_into_slot((slot + 1) % 4, "other", QUOTE_ZERO_TERMINATED, settings);
  if (memcmp(in_slot, form.data(), form.size()) != 0)
    fail(c, "another slot overwrote this one", form);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  utf8_locale = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  if (!c_locale || !utf8_locale) {
    fputs("quote_fuzz: the C and C.UTF-8 locales are needed\n", stderr);
    exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  unsigned flags = data[0];
  size_t at = 1;
  quote_settings settings;
  if ((flags & 8) && at < size) {
    size_t count = data[at++] & 7;
    for (; count > 0 && at < size; --count, ++at)
      settings.also_escape[data[at] / 32] |= 1u << (data[at] % 32);
  }
  std::string text(reinterpret_cast<const char*>(data + at), size - at);

  unsigned combination = 0;
  for (locale_t loc : {c_locale, utf8_locale}) {
    uselocale(loc);
    for (int style = style_literal; style <= style_clocale; ++style) {
      context c{text, static_cast<quote_style>(style), loc == utf8_locale};
      settings.style = c.style;
      quotes q = quotes_of(c.style);
      bool plain_members = true;
      for (const char* p = "01234567abfnrtv"; *p; ++p)
        plain_members &= !in_also_escape(settings, *p);
      if (q.closing) plain_members &= !in_also_escape(settings, q.closing);

      std::string form = quoted(c, settings);
      check_form(c, settings, form, plain_members);
      // The entry points around the engine, for one style and locale only:
      // their behaviour does not depend on either.
      if (combination++ != (flags >> 4) % 14) continue;
      check_cut_off(c, settings, form, flags & 7);
      check_slots(c, settings, form, flags >> 4);

      // A zero-terminated text is quoted as its bytes before the zero.
      std::string_view before_zero(text.c_str());
      context zc{before_zero, c.style, c.utf8};
      std::string zero_form = quoted(zc, settings);
      buffer dest = exact_buffer(zero_form.size() + 1);
      if (quote_into_buffer(dest.get(), zero_form.size() + 1, text.c_str(),
                            QUOTE_ZERO_TERMINATED, settings) !=
              zero_form.size() ||
          memcmp(dest.get(), zero_form.data(), zero_form.size()) != 0)
        fail(zc, "zero-terminated text quoted differently", zero_form);
    }
  }
  uselocale(LC_GLOBAL_LOCALE);
  return 0;
}
