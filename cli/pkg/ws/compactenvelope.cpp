/*
 * Matches one fixed byte layout from left to right and unescapes its two strings on the way. A
 * single cursor, at, passes through the helpers in turn, each starting where the one before
 * stopped. The first mismatch gives up the whole scan, so a half-filled envelope never reaches the
 * caller.
 */
#include "pkg/ws/compactenvelope.h"

#include <array>

#include "lib/json/utf8.h"

namespace kivo::ws {

namespace {

// The bytes that end a run of literal string content: the quote, the backslash and the
// control bytes (which a string may not hold raw).
constexpr std::array<bool, 256> kRunEnds = [] {
  std::array<bool, 256> ends{};
  for (int c = 0; c < 0x20; ++c) ends[c] = true;
  ends['"'] = true;
  ends['\\'] = true;
  return ends;
}();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the string whose opening quote is at text[at]; on success at is just past its
// closing quote.
bool scanString(std::string_view text, std::size_t& at, std::string& out) {
  if (at >= text.size() || text[at] != '"') return false;
  ++at;
  for (;;) {
    const std::size_t start = at;
    while (at < text.size() && !kRunEnds[static_cast<unsigned char>(text[at])]) ++at;
    out.append(text.data() + start, at - start);
    // A run also ends at the end of the text or at a control byte, and both refuse the string;
    // past this line only a quote or a backslash is left.
    if (at >= text.size() || static_cast<unsigned char>(text[at]) < 0x20) return false;
    if (text[at] == '"') {
      ++at;
      return true;
    }
    if (++at >= text.size()) return false;
    switch (text[at++]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        if (text.size() - at < 4) return false;
        char32_t code = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = hexValue(text[at++]);
          if (digit < 0) return false;
          code = code * 16 + static_cast<char32_t>(digit);
        }
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        json::utf8::Append(code, out);
        break;
      }
      default: return false;
    }
  }
}

bool expect(std::string_view text, std::size_t& at, std::string_view word) {
  // At the end of the text substr gives an empty view, which matches no word; it would throw only
  // for a larger at, and at never passes the size.
  if (text.substr(at, word.size()) != word) return false;
  at += word.size();
  return true;
}

}  // namespace

std::optional<CompactEnvelope> ScanCompactEnvelope(std::string_view bytes) {
  // Checked up front because scanString copies bytes from 0x80 up without looking at them.
  if (!json::utf8::Valid(bytes)) return std::nullopt;
  CompactEnvelope e;
  std::size_t at = 0;
  if (!expect(bytes, at, R"({"type":)") || !scanString(bytes, at, e.type) ||
      !expect(bytes, at, R"(,"data":)") || !scanString(bytes, at, e.data) ||
      !expect(bytes, at, "}") || at != bytes.size()) {
    return std::nullopt;
  }
  return e;
}

}  // namespace kivo::ws
