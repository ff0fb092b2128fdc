// Block mappings and sequences of one-line scalars, read without libyaml into either kind of
// nlohmann value. ReadSimpleBlocks and the descriptor files' own reader share it; see
// readers.h for the shape it takes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::yaml::simple {

struct Line {
  std::size_t indent;
  std::string_view text;  // after the indentation, without trailing blanks; never empty
};

// The content lines of a text; false when it holds anything outside the shape line by line.
bool SplitLines(std::string_view text, std::vector<Line>& lines);
// "- x", or a lone "-".
bool IsItem(std::string_view text);
// Where the colon after a simple key is ("name: value" or "name:"), or npos.
std::size_t KeyEnd(std::string_view text);
// A quoted scalar without escapes: the text between the quotes, or false.
bool QuotedText(std::string_view text, std::string_view& inner);
// A plain scalar that may stand alone after a key or an item, or between the commas of a
// flow list.
bool PlainText(std::string_view text, bool inFlow);

// Reads the lines into a Json (nlohmann's, with either kind of object). Scalars::Plain(text)
// and Scalars::Quoted(text) make the scalars. Each mapping's members come out in ascending
// key order with the last of a repeated key winning, whatever the object type keeps.
template <class Json, class Scalars>
class Reader {
 public:
  explicit Reader(std::vector<Line> lines) : lines_(std::move(lines)) {}

  // mappingOnly: a document of anything but a mapping is left alone.
  bool Document(Json& out, bool mappingOnly) {
    if (lines_.empty() || lines_[0].indent != 0) return false;
    if (mappingOnly && (IsItem(lines_[0].text) || KeyEnd(lines_[0].text) == std::string_view::npos)) return false;
    return block(0, 0, out) && at_ == lines_.size();
  }

 private:
  // Deeper documents are left to the full reader, which has its own limit.
  static constexpr std::size_t kMaxDepth = 64;
  // Room for the members of most mappings, made at once.
  static constexpr std::size_t kTypicalMembers = 8;
  using Members = std::vector<std::pair<std::string, Json>>;

  static bool scalar(std::string_view text, bool inFlow, Json& out) {
    if (text.empty()) return false;
    if (text[0] == '"' || text[0] == '\'') {
      std::string_view inner;
      if (!QuotedText(text, inner)) return false;
      out = Scalars::Quoted(inner);
      return true;
    }
    if (!PlainText(text, inFlow)) return false;
    out = Scalars::Plain(text);
    return true;
  }

  // "[a, b]" on one line, or a scalar.
  static bool value(std::string_view text, Json& out) {
    if (text[0] != '[') return scalar(text, false, out);
    if (text.back() != ']') return false;
    // Made from the kind: Json::array() and Json::object() go through an initializer list.
    out = Json(Json::value_t::array);
    std::string_view inner = text.substr(1, text.size() - 2);
    while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
    if (inner.empty()) return true;
    for (;;) {
      const std::size_t comma = inner.find(',');
      std::string_view element = inner.substr(0, comma);
      while (!element.empty() && element.front() == ' ') element.remove_prefix(1);
      while (!element.empty() && element.back() == ' ') element.remove_suffix(1);
      Json item;
      if (!scalar(element, true, item)) return false;
      out.push_back(std::move(item));
      if (comma == std::string_view::npos) return true;
      inner.remove_prefix(comma + 1);
    }
  }

  // The members in key order, the last of equal keys kept.
  static Json object(Members members) {
    const auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (members.size() > kTypicalMembers * 4) {
      std::stable_sort(members.begin(), members.end(), before);
    } else {
      // Most mappings are small: sorting them by insertion keeps equal keys in order and
      // needs no memory.
      for (std::size_t i = 1; i < members.size(); ++i) {
        for (std::size_t j = i; j > 0 && before(members[j], members[j - 1]); --j) std::swap(members[j], members[j - 1]);
      }
    }
    Json out(Json::value_t::object);
    auto& fields = out.template get_ref<typename Json::object_t&>();
    if constexpr (requires { fields.reserve(members.size()); }) fields.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
      if constexpr (requires { fields.emplace_hint(fields.end(), std::move(members[i])); }) {
        fields.emplace_hint(fields.end(), std::move(members[i].first), std::move(members[i].second));
      } else {
        fields.emplace_back(std::move(members[i].first), std::move(members[i].second));  // a vector of members
      }
    }
    return out;
  }

  bool ended() const { return at_ == lines_.size(); }
  // The next line belongs to an enclosing block (or there is none).
  bool leaves(std::size_t indent) const { return ended() || lines_[at_].indent < indent; }

  // The node whose first line is the current one, at that line's indentation.
  bool block(std::size_t indent, std::size_t depth, Json& out) {
    if (depth > kMaxDepth) return false;
    const std::string_view text = lines_[at_].text;
    if (IsItem(text)) return sequence(indent, depth, out);
    if (KeyEnd(text) != std::string_view::npos) return mapping(indent, depth, out);
    if (!value(text, out)) return false;
    ++at_;
    return leaves(indent);
  }

  bool mapping(std::size_t indent, std::size_t depth, Json& out) {
    Members members;
    members.reserve(kTypicalMembers);
    while (!ended() && lines_[at_].indent == indent) {
      const std::string_view text = lines_[at_].text;
      const std::size_t colon = KeyEnd(text);
      if (colon == std::string_view::npos) return false;
      std::string key(text.substr(0, colon));
      if (key == "null" || key == "Null" || key == "NULL") key = "null";
      std::string_view rest = text.substr(colon + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      Json v;
      ++at_;
      if (rest.empty()) {
        if (!nested(indent, depth, v)) return false;
      } else if (!value(rest, v) || !leaves(indent + 1)) {
        return false;
      }
      members.emplace_back(std::move(key), std::move(v));
    }
    out = object(std::move(members));
    return leaves(indent);
  }

  // The value of a key with nothing after its colon.
  bool nested(std::size_t indent, std::size_t depth, Json& out) {
    if (!ended() && lines_[at_].indent > indent) return block(lines_[at_].indent, depth + 1, out);
    // A sequence may stand at its key's own indentation.
    if (!ended() && lines_[at_].indent == indent && IsItem(lines_[at_].text)) return sequence(indent, depth + 1, out);
    out = nullptr;
    return true;
  }

  bool sequence(std::size_t indent, std::size_t depth, Json& out) {
    out = Json(Json::value_t::array);
    while (!ended() && lines_[at_].indent == indent && IsItem(lines_[at_].text)) {
      const std::string_view text = lines_[at_].text;
      // "- " and the content; more blanks move the content's column, which is left alone.
      if (text.size() < 3 || text[2] == ' ') return false;
      const std::string_view rest = text.substr(2);
      if (IsItem(rest)) return false;
      Json item;
      if (KeyEnd(rest) != std::string_view::npos) {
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

template <class Json, class Scalars>
bool Read(std::string_view text, bool mappingOnly, Json& out) {
  std::vector<Line> lines;
  if (!SplitLines(text, lines)) return false;
  return Reader<Json, Scalars>(std::move(lines)).Document(out, mappingOnly);
}

}  // namespace kivo::yaml::simple
