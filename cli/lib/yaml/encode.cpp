// JSON values written as block-style YAML that reads back, under YAML 1.1 typing, as the
// same value.
#include <cmath>
#include <string>
#include <vector>

#include "lib/json/number_text.h"
#include "lib/json/utf8.h"
#include "lib/yaml/yaml.h"
#include "lib/yaml/readers.h"

namespace kivo::yaml {

namespace {

// Keys written longer than this cannot be simple (implicit) keys and are written as
// explicit "? key" entries.
constexpr std::size_t kMaxSimpleKey = 1000;

// The character at text[i], its sequence length in n, as a code point.
char32_t CodePoint(std::string_view text, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Characters that may stand in any scalar style: printable ones, and the tab. Line breaks
// (also NEL, U+2028, U+2029) and the byte order mark are not among them.
bool Printable(char32_t c) {
  if (c == '\t') return true;
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c < 0xA0) return false;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return false;
  return true;
}

struct TextFacts {
  bool all_printable = true;  // apart from line feeds
  bool line_feed = false;
  bool tab = false;
};

TextFacts Examine(std::string_view text) {
  TextFacts f;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = json::utf8::SequenceLength(text, i);
    if (n == 0) {  // writers get valid UTF-8; anything else goes through the escapes
      f.all_printable = false;
      ++i;
      continue;
    }
    const char32_t c = CodePoint(text, i, n);
    if (c == '\n') {
      f.line_feed = true;
    } else if (c == '\t') {
      f.tab = true;
    } else if (!Printable(c)) {
      f.all_printable = false;
    }
    i += n;
  }
  return f;
}

bool Indicator(char c) {
  return std::string_view("-?:,[]{}#&*!|>'\"%@`").find(c) != std::string_view::npos;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?: a number to a JSON reader (ours reads a
// whole text as JSON first) and to YAML 1.2, though YAML 1.1 leaves "1e3" a string.
bool IsJSONNumber(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t whole_start = i;
  const std::size_t whole = digits();
  if (whole == 0 || (whole > 1 && text[whole_start] == '0')) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

// Whether the text may stand bare (as a plain scalar) and read back as this very string.
bool PlainAllowed(std::string_view text, const TextFacts& f) {
  if (text.empty() || !f.all_printable || f.line_feed || f.tab) return false;
  if (text.front() == ' ' || text.back() == ' ') return false;
  if (Indicator(text[0])) {
    // "-x", "?x" and ":x" are plain; "- x", "-", "? x" are not.
    const bool lone = text.size() == 1 || text[1] == ' ';
    if (!(text[0] == '-' || text[0] == '?' || text[0] == ':') || lone) return false;
  }
  if (text.rfind("---", 0) == 0 || text.rfind("...", 0) == 0) return false;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return false;
  if (text.back() == ':') return false;
  return ClassifyPlain(text) == PlainType::kStr && !IsJSONNumber(text);
}

void AppendDoubleQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = json::utf8::SequenceLength(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const char32_t c = CodePoint(text, i, n);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (Printable(c)) {
          out.append(text, i, n);
        } else {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        }
    }
    i += n;
  }
  out += '"';
}

// A literal block keeps every character as it is, provided nothing needs an escape and the
// first line does not begin with a blank or a line break (which would need an explicit
// indentation indicator).
bool LiteralAllowed(std::string_view text, const TextFacts& f) {
  return f.line_feed && f.all_printable && text.front() != ' ' && text.front() != '\n' &&
         text.front() != '\t';
}

void AppendLiteral(std::string& out, std::string_view text, int indent) {
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  out += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  out += '\n';
  std::string_view body = text.substr(0, text.size() - (trailing == 0 ? 0 : 1));
  while (true) {
    const std::size_t end = body.find('\n');
    const std::string_view line = body.substr(0, end);
    if (!line.empty()) {
      out.append(static_cast<std::size_t>(indent), ' ');
      out += line;
    }
    out += '\n';
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
}

std::string DoubleText(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  if (value == 0 && std::signbit(value)) return "-0.0";  // "-0" would read as the integer 0
  // The shortest digits, positional for decimal exponents -4..5 and in exponent form
  // otherwise; both forms read back as floats (or integers, for integral values).
  const json::number_text::Decimal d = json::number_text::Shortest(value);
  if (d.exponent >= -4 && d.exponent <= 5) return json::number_text::Positional(d);
  // A YAML 1.1 float has a point: 1e+06 is written 1.0e+06.
  std::string text = json::number_text::Exponential(d, 2);
  if (d.digits.size() == 1) text.insert(text.find('e'), ".0");
  return text;
}

// Writes with an explicit stack of open collections, so that nesting depth is bounded by
// memory only.
class Writer {
 public:
  std::string Document(const json::Value& value) {
    if (Container(value)) {
      Push(value, 0, false);
      Run();
    } else {
      Scalar(value, 2);
      out_ += '\n';
    }
    return std::move(out_);
  }

 private:
  // A non-empty mapping or sequence whose entries start at column indent; the first one
  // continues the current line when inline_first is set (after "- ").
  struct Frame {
    const json::Value* collection;
    json::Value::const_iterator next;
    int indent;
    bool inline_first;
  };

  static bool Container(const json::Value& v) {
    return (v.is_object() || v.is_array()) && !v.empty();
  }

  void Indent(int n) { out_.append(static_cast<std::size_t>(n), ' '); }

  void Push(const json::Value& v, int indent, bool inline_first) {
    stack_.push_back(Frame{&v, v.cbegin(), indent, inline_first});
  }

  void Run() {
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.collection->cend()) {
        stack_.pop_back();
        continue;
      }
      const bool first = top.next == top.collection->cbegin();
      const int indent = top.indent;
      if (!first || !top.inline_first) Indent(indent);
      const auto it = top.next++;
      // Entry and AfterIndicator may push: top is not used after them.
      if (top.collection->is_object()) {
        Entry(it.key(), it.value(), indent);
      } else {
        out_ += '-';
        AfterIndicator(*it, indent);
      }
    }
  }

  void Entry(const std::string& key, const json::Value& value, int indent) {
    const std::string written = KeyText(key);
    if (written.size() > kMaxSimpleKey) {
      out_ += "? ";
      out_ += written;
      out_ += '\n';
      Indent(indent);
      out_ += ':';
      AfterIndicator(value, indent);
      return;
    }
    out_ += written;
    out_ += ':';
    if (!Container(value)) {
      out_ += ' ';
      Scalar(value, indent + 2);
      out_ += '\n';
    } else if (value.is_object()) {
      out_ += '\n';
      Push(value, indent + 2, false);
    } else {
      out_ += '\n';
      Push(value, indent, false);  // items at the key's own indentation
    }
  }

  // After "-" or an explicit ":" at column indent: a scalar on the same line, or a
  // collection whose first entry continues the line.
  void AfterIndicator(const json::Value& value, int indent) {
    out_ += ' ';
    if (Container(value)) {
      Push(value, indent + 2, true);
    } else {
      Scalar(value, indent + 2);
      out_ += '\n';
    }
  }

  static std::string KeyText(const std::string& key) {
    if (PlainAllowed(key, Examine(key))) return key;
    std::string quoted;
    AppendDoubleQuoted(quoted, key);
    return quoted;
  }

  // block_indent: the indentation of a literal block's lines.
  void Scalar(const json::Value& v, int block_indent) {
    switch (v.type()) {
      case json::Value::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; return;
      case json::Value::value_t::number_integer: out_ += std::to_string(v.get<std::int64_t>()); return;
      case json::Value::value_t::number_unsigned: out_ += std::to_string(v.get<std::uint64_t>()); return;
      case json::Value::value_t::number_float: out_ += DoubleText(v.get<double>()); return;
      case json::Value::value_t::array: out_ += "[]"; return;
      case json::Value::value_t::object: out_ += "{}"; return;
      case json::Value::value_t::string: break;
      // Binary and discarded values are never produced by kivo's readers.
      case json::Value::value_t::null:
      case json::Value::value_t::binary:
      case json::Value::value_t::discarded: out_ += "null"; return;
    }
    const std::string& text = v.get_ref<const std::string&>();
    const TextFacts f = Examine(text);
    if (PlainAllowed(text, f)) {
      out_ += text;
    } else if (LiteralAllowed(text, f)) {
      AppendLiteral(out_, text, block_indent);
      out_.pop_back();  // the caller ends the last line
    } else {
      AppendDoubleQuoted(out_, text);
    }
  }

  std::vector<Frame> stack_;
  std::string out_;
};

}  // namespace

std::string Encode(const json::Value& value) { return Writer().Document(value); }

errors::Result<std::string> JSONToYAML(std::string_view text) {
  auto value = DecodeText(text, Documents::kOnlyOne);
  if (!value.ok()) return errors::Wrap("error converting JSON to YAML", value.err());
  return Encode(value.value());
}

}  // namespace kivo::yaml
