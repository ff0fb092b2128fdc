// Block mappings and sequences of one-line scalars, read without libyaml. Every start of
// kivo reads its descriptor files, nearly all of this shape, and libyaml spends most of that
// time. Whatever falls outside the shape gives nothing, and the full reader takes the text.
#include "lib/yaml/simple_blocks.h"

#include <algorithm>

#include "lib/yaml/readers.h"
#include "lib/yaml/yaml.h"

namespace kivo::yaml {

namespace simple {

namespace {

constexpr std::size_t kNone = std::string_view::npos;
// libyaml refuses longer simple keys; these are left to it, with its message.
constexpr std::size_t kMaxKey = 128;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One line without its break; false when it holds what the simple reader leaves alone.
// hash: the line holds a '#'.
bool addLine(std::string_view line, bool hash, std::vector<Line>& lines) {
  std::size_t indent = 0;
  while (indent < line.size() && line[indent] == ' ') ++indent;
  std::string_view rest = line.substr(indent);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (rest.empty() || rest[0] == '#') return true;
  if (hash) return false;  // a comment after content, or '#' in a scalar
  if (rest.starts_with("---") || rest.starts_with("...")) return false;  // document markers, or near enough
  lines.push_back({indent, rest});
  return true;
}

}  // namespace

// False when a byte lies outside printable ASCII (tabs, carriage returns and every other
// line break libyaml knows included), a comment follows content, or a line marks a document.
bool SplitLines(std::string_view text, std::vector<Line>& lines) {
  lines.reserve(std::min<std::size_t>(text.size() / 16 + 1, 256));
  std::size_t start = 0;
  bool hash = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      if (!addLine(text.substr(start, i - start), hash, lines)) return false;
      start = i + 1;
      hash = false;
    } else if (c < 0x20 || c > 0x7e) {
      return false;
    } else if (c == '#') {
      hash = true;
    }
  }
  return addLine(text.substr(start), hash, lines);
}

bool IsItem(std::string_view text) { return text == "-" || text.starts_with("- "); }

std::size_t KeyEnd(std::string_view text) {
  if (text.empty() || !(isLetter(text[0]) || text[0] == '_')) return kNone;
  std::size_t i = 1;
  while (i < text.size() &&
         (isLetter(text[i]) || isDigit(text[i]) || text[i] == '_' || text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i == text.size() || text[i] != ':' || i > kMaxKey) return kNone;
  if (i + 1 < text.size() && text[i + 1] != ' ') return kNone;
  return i;
}

bool QuotedText(std::string_view text, std::string_view& inner) {
  const char quote = text[0];
  if (text.size() < 2 || text.back() != quote) return false;
  inner = text.substr(1, text.size() - 2);
  return inner.find(quote) == kNone && (quote != '"' || inner.find('\\') == kNone);
}

bool PlainText(std::string_view text, bool inFlow) {
  const char first = text[0];
  if (std::string_view("?:,[]{}#&*!|>%@`").find(first) != kNone) return false;
  if (first == '-' && (text.size() == 1 || text[1] == ' ')) return false;
  // JSON has no infinite numbers: the full reader reports them.
  if (!PlainIsText(text) && PlainIsNonFinite(text)) return false;
  for (char c : text) {
    if (c == ':') return false;
    if (inFlow && (c == ',' || c == '[' || c == ']' || c == '{' || c == '}')) return false;
  }
  return true;
}

}  // namespace simple

namespace {

struct ValueScalars {
  static json::Value Plain(std::string_view text) { return ResolvePlain(text); }
  static json::Value Quoted(std::string_view text) { return std::string(text); }
};

}  // namespace

std::optional<json::Value> ReadSimpleBlocks(std::string_view text) {
  json::Value out;
  if (!simple::Read<json::Value, ValueScalars>(text, false, out)) return std::nullopt;
  return out;
}

}  // namespace kivo::yaml
