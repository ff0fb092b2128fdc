#include "lib/errors/quote.h"

#include <cstdio>
#include <cwctype>
#include <locale.h>

namespace kivo::errors {

namespace {

// The code point of the well-formed UTF-8 sequence at text[at] and its length; a length of
// 0 when the byte there begins none (overlong forms, surrogates, values past U+10FFFF).
struct Decoded {
  char32_t c = 0;
  std::size_t length = 0;
};

Decoded DecodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead < 0xe0 ? 2 : lead >= 0xe0 && lead < 0xf0 ? 3
                                   : lead >= 0xf0 && lead < 0xf5       ? 4
                                                                      : 0;
  if (length == 0 || at + length > text.size()) return {};
  char32_t c = length == 1 ? lead : lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {};
    c = (c << 6) | (byte(i) & 0x3f);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[length] || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) return {};
  return {c, length};
}

// Characters that show nothing of their own or act on the text around them: format
// characters, spaces other than the blank, and private use. The system's character classes
// count them as printable.
bool Invisible(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x00a0, 0x00a0},   {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
      {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x1680, 0x1680},   {0x180e, 0x180e},
      {0x2000, 0x200f},   {0x2028, 0x202f},   {0x205f, 0x2064},   {0x2066, 0x206f},   {0x3000, 0x3000},
      {0xe000, 0xf8ff},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
      {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
      {0xf0000, 0x10ffff},
  };
  for (const Range& r : kRanges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// Whether a character beyond ASCII is written as itself: assigned, not a control, and not
// invisible. Without the system's UTF-8 character classes, only the last two are known.
bool Printable(char32_t c) {
  if (c < 0xa0 || Invisible(c)) return false;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8 == static_cast<locale_t>(nullptr) || iswprint_l(static_cast<wint_t>(c), utf8) != 0;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = DecodeAt(text, at);
    if (d.length == 0) {
      AppendEscape(out, "\\x%02x", static_cast<unsigned char>(text[at]));  // not UTF-8
      ++at;
      continue;
    }
    const char32_t c = d.c;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          AppendEscape(out, "\\x%02x", static_cast<unsigned>(c));
        } else if (c < 0x80 || Printable(c)) {
          out.append(text.substr(at, d.length));
        } else if (c < 0x10000) {
          AppendEscape(out, "\\u%04x", static_cast<unsigned>(c));
        } else {
          AppendEscape(out, "\\U%08x", static_cast<unsigned>(c));
        }
    }
    at += d.length;
  }
  out += '"';
  return out;
}

}  // namespace kivo::errors
