// Block mappings and sequences of one-line scalars, read without libyaml. Every start of
// kivo reads its descriptor files, nearly all of this shape, and libyaml spends most of that
// time. Whatever falls outside the shape gives nothing, and the full reader takes the text.
#include <string>
#include <vector>

#include "lib/yaml/readers.h"
#include "lib/yaml/yaml.h"

namespace kivo::yaml {

namespace {

constexpr std::size_t kNone = std::string_view::npos;
// Deeper documents are left to the full reader, which has its own limit.
constexpr std::size_t kMaxDepth = 64;
// libyaml refuses longer simple keys; these are left to it, with its message.
constexpr std::size_t kMaxKey = 128;

struct Line {
  std::size_t indent;
  std::string_view text;  // after the indentation, without trailing blanks; never empty
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The content lines; false when a byte lies outside printable ASCII (tabs, carriage returns
// and every other line break libyaml knows included) or a line marks a document.
bool splitLines(std::string_view text, std::vector<Line>& lines) {
  for (char c : text) {
    if (c != '\n' && (c < 0x20 || c > 0x7e)) return false;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == kNone) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    std::size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    std::string_view rest = line.substr(indent);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    if (rest.empty() || rest[0] == '#') continue;
    if (rest.find('#') != kNone) return false;  // a comment after content, or '#' in a scalar
    if (rest.starts_with("---") || rest.starts_with("...")) return false;  // document markers, or near enough
    lines.push_back({indent, rest});
  }
  return true;
}

bool isItem(std::string_view text) { return text == "-" || text.starts_with("- "); }

// Where the colon after a simple key is ("name: value" or "name:"), or kNone.
std::size_t keyEnd(std::string_view text) {
  if (text.empty() || !(isLetter(text[0]) || text[0] == '_')) return kNone;
  std::size_t i = 1;
  while (i < text.size() && (isLetter(text[i]) || isDigit(text[i]) || text[i] == '_' || text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i == text.size() || text[i] != ':' || i > kMaxKey) return kNone;
  if (i + 1 < text.size() && text[i + 1] != ' ') return kNone;
  return i;
}

// A quoted scalar without escapes: its text, or false.
bool quoted(std::string_view text, json::Value& out) {
  const char quote = text[0];
  if (text.size() < 2 || text.back() != quote) return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  if (inner.find(quote) != kNone || (quote == '"' && inner.find('\\') != kNone)) return false;
  out = std::string(inner);
  return true;
}

// One scalar: alone after a key or an item, or between the commas of a flow list.
bool scalar(std::string_view text, bool inFlow, json::Value& out) {
  if (text.empty()) return false;
  const char first = text[0];
  if (first == '"' || first == '\'') return quoted(text, out);
  if (std::string_view("?:,[]{}#&*!|>%@`").find(first) != kNone) return false;
  if (first == '-' && (text.size() == 1 || text[1] == ' ')) return false;
  for (char c : text) {
    if (c == ':') return false;
    if (inFlow && (c == ',' || c == '[' || c == ']' || c == '{' || c == '}')) return false;
  }
  out = ResolvePlain(text);
  return true;
}

// "[a, b]" on one line, or a scalar.
bool value(std::string_view text, json::Value& out) {
  if (text[0] != '[') return scalar(text, false, out);
  if (text.back() != ']') return false;
  out = json::Value::array();
  std::string_view inner = text.substr(1, text.size() - 2);
  while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
  if (inner.empty()) return true;
  for (;;) {
    const std::size_t comma = inner.find(',');
    std::string_view element = inner.substr(0, comma);
    while (!element.empty() && element.front() == ' ') element.remove_prefix(1);
    while (!element.empty() && element.back() == ' ') element.remove_suffix(1);
    json::Value item;
    if (!scalar(element, true, item)) return false;
    out.push_back(std::move(item));
    if (comma == kNone) return true;
    inner.remove_prefix(comma + 1);
  }
}

class Reader {
 public:
  explicit Reader(std::vector<Line> lines) : lines_(std::move(lines)) {}

  bool document(json::Value& out) {
    if (lines_.empty() || lines_[0].indent != 0) return false;
    return block(0, 0, out) && at_ == lines_.size();
  }

 private:
  bool ended() const { return at_ == lines_.size(); }
  // The next line belongs to an enclosing block (or there is none).
  bool leaves(std::size_t indent) const { return ended() || lines_[at_].indent < indent; }

  // The node whose first line is the current one, at that line's indentation.
  bool block(std::size_t indent, std::size_t depth, json::Value& out) {
    if (depth > kMaxDepth) return false;
    const std::string_view text = lines_[at_].text;
    if (isItem(text)) return sequence(indent, depth, out);
    if (keyEnd(text) != kNone) return mapping(indent, depth, out);
    if (!value(text, out)) return false;
    ++at_;
    return leaves(indent);
  }

  bool mapping(std::size_t indent, std::size_t depth, json::Value& out) {
    out = json::Value::object();
    while (!ended() && lines_[at_].indent == indent) {
      const std::string_view text = lines_[at_].text;
      const std::size_t colon = keyEnd(text);
      if (colon == kNone) return false;
      std::string key(text.substr(0, colon));
      if (key == "null" || key == "Null" || key == "NULL") key = "null";
      std::string_view rest = text.substr(colon + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      json::Value v;
      ++at_;
      if (rest.empty()) {
        if (!nested(indent, depth, v)) return false;
      } else if (!value(rest, v) || !leaves(indent + 1)) {
        return false;
      }
      out[key] = std::move(v);
    }
    return leaves(indent);
  }

  // The value of a key with nothing after its colon.
  bool nested(std::size_t indent, std::size_t depth, json::Value& out) {
    if (!ended() && lines_[at_].indent > indent) return block(lines_[at_].indent, depth + 1, out);
    // A sequence may stand at its key's own indentation.
    if (!ended() && lines_[at_].indent == indent && isItem(lines_[at_].text)) {
      return sequence(indent, depth + 1, out);
    }
    out = nullptr;
    return true;
  }

  bool sequence(std::size_t indent, std::size_t depth, json::Value& out) {
    out = json::Value::array();
    while (!ended() && lines_[at_].indent == indent && isItem(lines_[at_].text)) {
      const std::string_view text = lines_[at_].text;
      // "- " and the content; more blanks move the content's column, which is left alone.
      if (text.size() < 3 || text[2] == ' ') return false;
      const std::string_view rest = text.substr(2);
      if (isItem(rest)) return false;
      json::Value item;
      if (keyEnd(rest) != kNone) {
        // A mapping that begins on the item's line, at the column after "- ".
        lines_[at_] = Line{indent + 2, rest};
        if (!mapping(indent + 2, depth + 1, item)) return false;
      } else {
        if (!value(rest, item)) return false;
        ++at_;
        if (!leaves(indent + 1)) return false;
      }
      out.push_back(std::move(item));
    }
    return ended() || lines_[at_].indent <= indent;
  }

  std::vector<Line> lines_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<json::Value> ReadSimpleBlocks(std::string_view text) {
  std::vector<Line> lines;
  if (!splitLines(text, lines)) return std::nullopt;
  json::Value out;
  Reader reader(std::move(lines));
  if (!reader.document(out)) return std::nullopt;
  return out;
}

}  // namespace kivo::yaml
