// The block reader: block mappings and sequences whose scalars each stand on one line, the
// shape of nearly every descriptor file. kivo reads all of them at every start, and
// libyaml's scanner spends several times the work of the rest of loading on them. The
// reader gives the events that libyaml gives for such a text, or nothing at the first thing
// outside the shape; it never judges a text malformed, so every error comes from libyaml.
#include <algorithm>
#include <string_view>
#include <vector>

#include "lib/yaml/readers.h"

namespace kivo::yaml {

namespace {

constexpr std::size_t kNone = std::string_view::npos;
// libyaml looks no further for the colon of a simple key; longer keys are left to it.
constexpr std::size_t kMaxKey = 128;
// Deeper texts are left to libyaml, whose nesting limits and messages then apply.
constexpr std::size_t kMaxDepth = 64;

struct Line {
  std::size_t number;  // from 1
  std::size_t indent;
  std::string_view text;  // after the indentation, without trailing blanks; never empty
};

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '/';
}

// "- x": an item whose content follows one blank.
bool IsItem(std::string_view text) { return text.starts_with("- ") || text == "-"; }

// Where the colon of "key: value" or "key:" is, for a key of letters, digits and "_-./"
// that starts with a letter, a digit or '_'; else npos.
std::size_t KeyEnd(std::string_view text) {
  if (text.empty() || text[0] == '-' || text[0] == '.' || text[0] == '/') return kNone;
  std::size_t i = 0;
  while (i < text.size() && i <= kMaxKey && IsKeyChar(text[i])) ++i;
  if (i == 0 || i > kMaxKey || i == text.size() || text[i] != ':') return kNone;
  if (i + 1 < text.size() && text[i + 1] != ' ') return kNone;
  return i;
}

// A plain scalar that libyaml reads as exactly this text: no indicator first, no ": "
// inside nor a colon last, and in a flow sequence none of ",[]{}:" at all. '#' never reaches
// here (see Split).
bool IsPlain(std::string_view text, bool inFlow) {
  if (text.empty()) return false;
  const char first = text[0];
  if (std::string_view("?:,[]{}&*!|>'\"%@`").find(first) != kNone) return false;
  if (first == '-' && (text.size() == 1 || text[1] == ' ')) return false;
  if (text.back() == ':') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':' && (inFlow || text[i + 1] == ' ')) return false;  // never the last, see above
    if (inFlow && (c == ',' || c == '[' || c == ']' || c == '{' || c == '}')) return false;
  }
  return true;
}

class Reader {
 public:
  explicit Reader(std::vector<Event>& events) : events_(events) {}

  // False when the text holds anything outside the shape.
  bool Read(std::string_view text) {
    if (!Split(text) || lines_.empty() || lines_[0].indent != 0) return false;
    events_.reserve(lines_.size() * 3);  // a key, its value, and now and then a start or an end
    const std::string_view first = lines_[0].text;
    if (!IsItem(first) && KeyEnd(first) == kNone) return false;  // a lone scalar
    return Node(0, 0) && at_ == lines_.size();
  }

 private:
  // The content lines. Only printable ASCII and line feeds are taken: tabs, carriage
  // returns, other breaks and anything libyaml might not print are left to it, as are
  // comments after content (and every other '#'), document marks and directives.
  bool Split(std::string_view text) {
    lines_.reserve(text.size() / 16 + 1);
    std::size_t number = 0;
    while (!text.empty() || number == 0) {
      ++number;
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end == kNone ? text.size() : end + 1);
      bool hash = false;
      for (const char c : line) {
        if (c < 0x20 || c > 0x7e) return false;
        hash = hash || c == '#';
      }
      const std::size_t indent = line.find_first_not_of(' ');
      if (indent == kNone) continue;
      line = line.substr(indent, line.find_last_not_of(' ') + 1 - indent);
      if (line[0] == '#') continue;
      if (hash || line[0] == '%' || line.starts_with("---") || line.starts_with("...")) return false;
      lines_.push_back({number, indent, line});
      if (end == kNone) break;
    }
    return true;
  }

  void Emit(Event::Kind kind, std::size_t line = 0, std::string_view text = {}, bool plain = false) {
    Event& e = events_.emplace_back();
    e.kind = kind;
    e.line = line;
    e.text = text;
    e.plain = plain;
  }

  bool Ended() const { return at_ == lines_.size(); }
  // The next line belongs to an enclosing node (or there is none).
  bool Leaves(std::size_t indent) const { return Ended() || lines_[at_].indent < indent; }

  // A scalar, or a flow sequence of scalars, that fills the rest of a line.
  bool Scalar(std::string_view text, std::size_t line, bool inFlow) {
    const char quote = text[0];
    if (quote == '"' || quote == '\'') {
      if (text.size() < 2 || text.back() != quote) return false;
      const std::string_view inner = text.substr(1, text.size() - 2);
      if (inner.find(quote) != kNone || (quote == '"' && inner.find('\\') != kNone)) return false;
      Emit(Event::Kind::kScalar, line, inner);
      return true;
    }
    if (!IsPlain(text, inFlow)) return false;
    Emit(Event::Kind::kScalar, line, text, true);
    return true;
  }
  bool Value(std::string_view text, std::size_t line) {
    if (text[0] != '[') return Scalar(text, line, false);
    if (text.back() != ']') return false;
    Emit(Event::Kind::kSequenceStart, line);
    std::string_view inner = text.substr(1, text.size() - 2);
    if (inner.find_first_not_of(' ') != kNone) {
      for (;;) {
        const std::size_t comma = inner.find(',');
        std::string_view item = inner.substr(0, comma);
        const std::size_t start = item.find_first_not_of(' ');
        if (start == kNone) return false;
        item = item.substr(start, item.find_last_not_of(' ') + 1 - start);
        if (!Scalar(item, line, true)) return false;
        if (comma == kNone) break;
        inner.remove_prefix(comma + 1);
      }
    }
    Emit(Event::Kind::kEnd);
    return true;
  }

  // The node whose first line is the current one, at that line's indentation.
  bool Node(std::size_t indent, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    const Line& line = lines_[at_];
    if (IsItem(line.text)) return Sequence(indent, depth);
    if (KeyEnd(line.text) != kNone) return Mapping(indent, depth);
    if (!Value(line.text, line.number)) return false;
    ++at_;
    return Leaves(indent);
  }

  bool Mapping(std::size_t indent, std::size_t depth) {
    Emit(Event::Kind::kMappingStart, lines_[at_].number);
    while (!Ended() && lines_[at_].indent == indent) {
      const Line line = lines_[at_];
      const std::size_t colon = KeyEnd(line.text);
      if (colon == kNone) return false;
      Emit(Event::Kind::kScalar, line.number, line.text.substr(0, colon), true);
      std::string_view rest = line.text.substr(colon + 1);
      rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
      ++at_;
      if (rest.empty()) {
        if (!Nested(indent, depth, line.number)) return false;
      } else if (!Value(rest, line.number) || !Leaves(indent + 1)) {
        return false;
      }
    }
    Emit(Event::Kind::kEnd);
    return Leaves(indent);
  }

  // The value of a key with nothing after its colon.
  bool Nested(std::size_t indent, std::size_t depth, std::size_t keyLine) {
    if (!Ended() && lines_[at_].indent > indent) return Node(lines_[at_].indent, depth + 1);
    // A sequence may stand at its key's own indentation.
    if (!Ended() && lines_[at_].indent == indent && IsItem(lines_[at_].text)) return Sequence(indent, depth + 1);
    Emit(Event::Kind::kScalar, keyLine, {}, true);
    return true;
  }

  bool Sequence(std::size_t indent, std::size_t depth) {
    Emit(Event::Kind::kSequenceStart, lines_[at_].number);
    while (!Ended() && lines_[at_].indent == indent && IsItem(lines_[at_].text)) {
      const Line line = lines_[at_];
      // One blank after the dash: more would move the content's column, left to libyaml.
      if (line.text.size() < 3 || line.text[2] == ' ') return false;
      const std::string_view rest = line.text.substr(2);
      if (IsItem(rest)) return false;
      if (KeyEnd(rest) != kNone) {
        // A mapping that begins on the item's line, at the column after "- ".
        lines_[at_] = Line{line.number, indent + 2, rest};
        if (!Mapping(indent + 2, depth + 1)) return false;
      } else {
        if (!Value(rest, line.number)) return false;
        ++at_;
        if (!Leaves(indent + 1)) return false;
      }
    }
    Emit(Event::Kind::kEnd);
    return Ended() || lines_[at_].indent <= indent;
  }

  std::vector<Event>& events_;
  std::vector<Line> lines_;
  std::size_t at_ = 0;
};

}  // namespace

bool ReadBlocks(std::string_view text, std::vector<Event>& events) {
  events.clear();
  return Reader(events).Read(text);
}

}  // namespace kivo::yaml
