/*
 * Turns a JSON value into compact text. Marshal hands the value and an Encoder to walk::Walk, and
 * the Encoder's methods append each piece to one growing string. Keys and string values share
 * AppendString, so both get the same escapes and the same treatment of damaged UTF-8. Doubles go
 * through DoubleText, which picks between the two layouts of number_text.
 */
#include <array>
#include <cmath>
#include <string>

#include "lib/json/json.h"
#include "lib/json/number_text.h"
#include "lib/json/utf8.h"
#include "lib/json/walk.h"

namespace kivo::json {

namespace {

// Printable ASCII that needs no escape.
constexpr std::array<bool, 256> kStandsForItself = [] {
  std::array<bool, 256> plain{};
  // The range includes 0x7f, which JSON allows unescaped. Bytes from 0x80 up stay false, so they
  // always reach the UTF-8 check in AppendString.
  for (int c = 0x20; c < 0x80; ++c) {
    plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
  return plain;
}();

void AppendString(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Bytes that stand for themselves are copied in runs.
    std::size_t plain = i;
    // Without the cast, a char above 0x7f could be negative and index outside the table.
    while (plain < text.size() && kStandsForItself[static_cast<unsigned char>(text[plain])]) {
      ++plain;
    }
    out.append(text, i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // '<' '>' '&' are escaped so that the text is safe inside HTML.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    const std::size_t n = utf8::SequenceLength(text, i);
    if (n == 0) {
      out += "\\ufffd";
      // Only one byte is skipped, so the next one is judged afresh and may start a valid sequence.
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // The mask 0xFE ignores the lowest bit and so admits both 0xA8 and 0xA9; this picks between
      // them.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  out += '"';
}

std::string DoubleText(double value) {
  if (!std::isfinite(value)) return "null";
  const double magnitude = std::fabs(value);
  const number_text::Decimal d = number_text::Shortest(value);
  // Zero is below 1e-6 as well, and without the first test would be written as "0e+0".
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    return number_text::Exponential(d, 1);
  }
  return number_text::Positional(d);
}

struct Encoder {
  std::string out;

  void Scalar(const Value& v) {
    switch (v.type()) {
      case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
      case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
      case Value::value_t::number_float: out += DoubleText(v.get<double>()); break;
      case Value::value_t::string: AppendString(out, v.get_ref<const std::string&>()); break;
      // Binary and discarded values are never produced by kivo's readers.
      case Value::value_t::null:
      case Value::value_t::binary:
      case Value::value_t::discarded:
      case Value::value_t::array:
      case Value::value_t::object: out += "null"; break;
    }
  }
  void Open(bool object) { out += object ? '{' : '['; }
  void Close(bool object) { out += object ? '}' : ']'; }
  void Separator(bool) { out += ','; }
  void Key(const std::string& key) {
    AppendString(out, key);
    out += ':';
  }
};

}  // namespace

std::string Marshal(const Value& value) {
  Encoder encoder;
  walk::Walk(value, encoder);
  // A member is not moved out by a plain return, so without std::move the whole text would be
  // copied.
  return std::move(encoder.out);
}

}  // namespace kivo::json
