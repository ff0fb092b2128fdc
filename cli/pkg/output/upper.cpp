/*
 * Upper-cases UTF-8 text one character at a time. UpperCase cuts off one sequence, Decode turns it
 * into a code point, Upper maps that, and Append writes the result back as UTF-8. Characters
 * beyond ASCII need a locale object, which is created on first use and shared by later calls.
 */
#include "pkg/output/upper.h"

#include <cwctype>

#include <locale.h>

#include "lib/json/utf8.h"

namespace kivo::output {

namespace {

// Case mapping follows the character tables of a UTF-8 locale, whatever locale the
// process runs in.
locale_t Utf8Locale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

// Expects one whole sequence of one to four bytes: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
char32_t Decode(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  switch (s.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1fu) << 6) | (b(1) & 0x3fu);
    case 3: return ((b(0) & 0x0fu) << 12) | ((b(1) & 0x3fu) << 6) | (b(2) & 0x3fu);
    default:
      return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3fu) << 12) | ((b(2) & 0x3fu) << 6) | (b(3) & 0x3fu);
  }
}

char32_t Upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
  locale_t locale = Utf8Locale();
  // Without the locale only ASCII letters change.
  if (locale == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
}

}  // namespace

std::string UpperCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = json::utf8::SequenceLength(text, i);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    json::utf8::Append(Upper(Decode(text.substr(i, n))), out);
    i += n;
  }
  return out;
}

}  // namespace kivo::output
