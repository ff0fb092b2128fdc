#include "appsim/session/jsonstring.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "lib/json/utf8.h"

namespace appsim::session {

namespace {

// The bytes that end a run copied as it is: those written escaped, and the first bytes of
// multi-byte sequences, which are checked.
constexpr std::array<bool, 256> kRunEnds = [] {
  std::array<bool, 256> ends{};
  for (int c = 0; c < 0x20; ++c) ends[c] = true;
  for (int c = 0x80; c < 0x100; ++c) ends[c] = true;
  ends['"'] = true;
  ends['\\'] = true;
  return ends;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether any of the eight bytes ends a run: a test on the whole word, as most output is
// long runs of plain text.
bool endsRun(std::uint64_t word) {
  const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  const std::uint64_t belowSpace = (word - 0x20 * kOnes) & ~word & kHighBits;
  return ((word & kHighBits) | belowSpace | hasZero(word ^ ('"' * kOnes)) |
          hasZero(word ^ ('\\' * kOnes))) != 0;
}

// Where the run that begins at bytes[at] ends.
std::size_t runEnd(std::string_view bytes, std::size_t at) {
  for (std::uint64_t word; at + 8 <= bytes.size(); at += 8) {
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if (endsRun(word)) break;
  }
  while (at < bytes.size() && !kRunEnds[static_cast<unsigned char>(bytes[at])]) ++at;
  return at;
}

void appendEscape(unsigned char c, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '\b': out += 'b'; return;
    case '\t': out += 't'; return;
    case '\n': out += 'n'; return;
    case '\f': out += 'f'; return;
    case '\r': out += 'r'; return;
    default: break;
  }
  const char code[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(code, sizeof code);
}

// Invalid UTF-8 is rare in output; nlohmann's own writer decides how it is replaced.
void appendReplacing(std::string_view bytes, std::string& out) {
  out += nlohmann::json(std::string(bytes))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void AppendJsonString(std::string_view bytes, std::string& out) {
  const std::size_t start = out.size();
  out.reserve(start + bytes.size() + bytes.size() / 8 + 2);
  out += '"';
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t run = at;
    at = runEnd(bytes, at);
    out.append(bytes.data() + run, at - run);
    if (at >= bytes.size()) break;
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c < 0x80) {
      appendEscape(c, out);
      ++at;
      continue;
    }
    const std::size_t n = kivo::json::utf8::SequenceLength(bytes, at);
    if (n == 0) {
      out.resize(start);
      return appendReplacing(bytes, out);
    }
    out.append(bytes.data() + at, n);
    at += n;
  }
  out += '"';
}

}  // namespace appsim::session
