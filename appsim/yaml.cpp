// YAML documents from libyaml's parser events, plain scalars typed by the patterns of the
// YAML 1.1 type repository.
#include "appsim/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <regex>
#include <stdexcept>

namespace appsim {

namespace {

// The parser expands the shorthand !!int to this prefix followed by "int", so what comes after the
// prefix is the type name.
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";
// Node calls itself through Mapping and Sequence for each level of nesting. Without a limit, a
// short text of opening brackets could use up the stack.
constexpr int kMaxDepth = 1000;
// Aliases may copy a node many times; a document may not grow past this many nodes more
// than its text could hold.
constexpr std::size_t kAliasAllowance = 1'000'000;

using Failure = std::runtime_error;
using nlohmann::json;

// The empty alternative at the end matches empty text, so a key with nothing after its colon gets
// null.
const std::regex kNull("~|null|Null|NULL|");
const std::regex kTrue("y|Y|yes|Yes|YES|true|True|TRUE|on|On|ON");
const std::regex kFalse("n|N|no|No|NO|false|False|FALSE|off|Off|OFF");
// A leading zero means octal, so "017" matches but "08" matches no alternative and stays text. In
// base 60 the first part must not start with 0, so "0:30" is text too.
const std::regex kInt(
    "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+");
// The fraction takes digits and '_' like the other parts (the repository's pattern has
// [0-9.]*, which would make "1.2.3" a float without a value).
const std::regex kFloat("[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*");
const std::regex kInfinity("[-+]?\\.(inf|Inf|INF)");
const std::regex kNaN("\\.(nan|NaN|NAN)");

// The matcher recurses per character; numbers this long are not written by hand.
constexpr std::size_t kLongestTyped = 4096;

// Without '_' and the sign, which sets negative.
std::string Digits(const std::string& text, bool& negative) {
  // Reading text[0] needs text that is not empty. Both callers get theirs from a pattern that
  // takes at least one character.
  negative = text[0] == '-';
  std::string out;
  for (std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0; i < text.size(); ++i) {
    if (text[i] != '_') out += text[i];
  }
  return out;
}

// "1:30:15" as 1 * 3600 + 30 * 60 + 15; the last part may have a fraction.
double Sexagesimal(const std::string& digits) {
  double value = 0;
  std::size_t start = 0;
  for (std::size_t colon; (colon = digits.find(':', start)) != std::string::npos; start = colon + 1) {
    value = value * 60 + std::strtod(digits.substr(start, colon - start).c_str(), nullptr);
  }
  return value * 60 + std::strtod(digits.substr(start).c_str(), nullptr);
}

// Takes only text that kInt has matched. The result is a signed integer where one fits, then an
// unsigned one, then a double; text comes back when no digits are left.
json Integer(const std::string& text) {
  bool negative = false;
  std::string digits = Digits(text, negative);
  if (digits.find(':') != std::string::npos) {
    const double value = negative ? -Sexagesimal(digits) : Sexagesimal(digits);
    // Up to 2^53 a double holds every whole number, so the cast loses nothing; a larger result
    // stays a double. "-190:20:30" gives -(190 * 3600 + 20 * 60 + 30) = -685230.
    return std::abs(value) > 9007199254740992.0 ? json(value) : json(static_cast<std::int64_t>(value));
  }
  // Sign and underscores are already gone, so the prefix is at the front. "0_" has become "0", and
  // the size test keeps a lone zero in base 10.
  const int base = digits.starts_with("0b") ? 2 : digits.starts_with("0x") ? 16 : digits.size() > 1 && digits[0] == '0' ? 8 : 10;
  if (base == 2 || base == 16) digits.erase(0, 2);
  if (digits.empty()) return text;  // "0x_": the pattern's, but no number
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // taken for a new one.
  errno = 0;
  const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, base);
  if (errno == ERANGE) {  // beyond 64 bits: the nearest double
    long double value = base == 10 ? std::strtold(digits.c_str(), nullptr) : 0;
    // For base 10 the loop runs over an empty string, as strtold has done the work. For other
    // bases it adds digit by digit: "0x1_0000_0000_0000_0000" becomes 1 * 16^16, which is 2^64.
    for (char c : base == 10 ? std::string() : digits) value = value * base + std::stoi(std::string(1, c), nullptr, 16);
    return static_cast<double>(negative ? -value : value);
  }
  constexpr auto kMaxInt = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (!negative) return magnitude <= kMaxInt ? json(static_cast<std::int64_t>(magnitude)) : json(magnitude);
  // The negation is done unsigned, because the smallest signed value has no positive counterpart.
  // For magnitude 2^63, 0 - magnitude is again 2^63, which converts to the minimum; for 5 it wraps
  // to 2^64 - 5 and converts to -5.
  if (magnitude <= kMaxInt + 1) return static_cast<std::int64_t>(0 - magnitude);
  return -static_cast<double>(magnitude);
}

// Takes only text that kFloat has matched. The sign is removed first and put back at the end, so
// that in base 60 it applies to the whole sum and not just to the first part.
json Float(const std::string& text) {
  bool negative = false;
  const std::string digits = Digits(text, negative);
  if (digits.find(':') != std::string::npos) return negative ? -Sexagesimal(digits) : Sexagesimal(digits);
  if (digits.find_first_of("0123456789") == std::string::npos) return text;  // "." or "-._"
  const double value = std::strtod(digits.c_str(), nullptr);
  if (std::isinf(value)) return text;  // beyond the range of a double: kept as written
  return negative ? -value : value;
}

// The parser counts lines and columns from zero, messages count from one.
std::string At(const yaml_mark_t& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) + ": ";
}

std::string Text(const yaml_char_t* text) { return text == nullptr ? "" : reinterpret_cast<const char*>(text); }

std::size_t CountNodes(const json& value) {
  std::size_t n = 1;
  // The check for a structured value ends the recursion: iterating over a JSON scalar yields the
  // scalar itself, so without it the call would never finish. [x, 1] counts as 3, the list and its
  // two items; mapping keys are not counted.
  for (const auto& child : value) n += value.is_structured() ? CountNodes(child) : 0;
  return n;
}

// Walks the parser's events by recursive descent with a single current event. Next frees that
// event before it loads another, so whatever is needed from it must be copied first. The parser
// reads the caller's text in place, so the text must outlive the Reader. One Reader serves one
// text, since its events can be read only once.
class Reader {
 public:
  explicit Reader(std::string_view text) : budget_(text.size() + kAliasAllowance) {
    if (yaml_parser_initialize(&parser_) == 0) throw Failure("out of memory");
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Reader() {
    yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Each round reads the document start, the root's first event, the root through Node, and the
  // document end. The stream end stops the loop, so empty text gives an empty list. Anchors are
  // dropped at each document, because an alias may not refer to an earlier one.
  std::vector<json> Documents() {
    std::vector<json> out;
    Next();  // stream start
    while (Next() == YAML_DOCUMENT_START_EVENT) {
      anchors_.clear();
      Next();
      out.push_back(Node(0));
      Next();  // document end
    }
    return out;
  }

 private:
  yaml_event_type_t Next() {
    yaml_event_delete(&event_);
    if (yaml_parser_parse(&parser_, &event_) == 0) {
      throw Failure(At(parser_.problem_mark) + (parser_.problem != nullptr ? parser_.problem : "malformed text") +
                    (parser_.context != nullptr ? " " + std::string(parser_.context) : ""));
    }
    return event_.type;
  }

  void Count(std::size_t nodes) {
    // Compared before subtracting, because budget_ is unsigned and would wrap to a huge allowance.
    if (nodes > budget_) throw Failure("too many nodes through aliases");
    budget_ -= nodes;
  }

  // The node whose first event is the current one; its last event stays current.
  json Node(int depth) {
    const yaml_mark_t mark = event_.start_mark;
    if (event_.type == YAML_ALIAS_EVENT) {
      auto it = anchors_.find(Text(event_.data.alias.anchor));
      if (it == anchors_.end()) throw Failure(At(mark) + "unknown anchor " + Text(event_.data.alias.anchor));
      // Charged before the copy is made, so an alias that stands for too large a tree fails
      // without using the memory.
      Count(CountNodes(it->second));
      return it->second;
    }
    Count(1);
    json value;
    std::string anchor;
    if (event_.type == YAML_SCALAR_EVENT) {
      anchor = Text(event_.data.scalar.anchor);
      value = Scalar();
    } else {
      if (depth >= kMaxDepth) throw Failure(At(mark) + "nested deeper than " + std::to_string(kMaxDepth) + " levels");
      const bool mapping = event_.type == YAML_MAPPING_START_EVENT;
      anchor = Text(mapping ? event_.data.mapping_start.anchor : event_.data.sequence_start.anchor);
      value = mapping ? Mapping(depth + 1) : Sequence(depth + 1);
    }
    // Stored only once the node is complete, so an alias inside its own node does not find it and
    // no cycle can arise. A repeated anchor replaces the earlier one for the aliases that follow.
    if (!anchor.empty()) anchors_[anchor] = value;
    return value;
  }

  // Plain untagged scalars are typed; an explicit core tag of a type must match the text.
  json Scalar() const {
    const auto& s = event_.data.scalar;
    // Built from pointer and length, so a zero byte inside the scalar does not cut it short.
    const std::string text(reinterpret_cast<const char*>(s.value), s.length);
    const std::string tag = Text(s.tag);
    const std::string type = tag.starts_with(kCoreTag) ? tag.substr(kCoreTag.size()) : "";
    // A quoted scalar passes this test only with one of the four tags, so !!int '12' is typed
    // while '12' stays text. Any other tag, !!str or a private one, also leaves text.
    if (!(tag.empty() && s.style == YAML_PLAIN_SCALAR_STYLE) && type != "null" && type != "bool" && type != "int" &&
        type != "float") {
      return text;
    }
    json value = PlainScalar(text);
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
      throw Failure(At(event_.start_mark) + text + " has no JSON form");
    }
    // The tag checks the result but does not convert it: !!float accepts 1 and returns the integer
    // 1.
    const bool matches = type.empty() || (type == "null" && value.is_null()) ||
                         (type == "bool" && value.is_boolean()) || (type == "int" && value.is_number_integer()) ||
                         (type == "float" && value.is_number());
    if (!matches) throw Failure(At(event_.start_mark) + "'" + text + "' is not a !!" + type);
    return value;
  }

  json Sequence(int depth) {
    json list = json::array();
    while (Next() != YAML_SEQUENCE_END_EVENT) list.push_back(Node(depth));
    return list;
  }

  // Keys of the mapping itself win over merged ones; of merged mappings the first wins.
  json Mapping(int depth) {
    json object = json::object();
    // Merged mappings are held back until the whole mapping has been read, so its own keys win
    // even when they come after the merge key.
    std::vector<json> merged;
    while (Next() != YAML_MAPPING_END_EVENT) {
      // Copied because reading the key and its value moves to later events, while an error should
      // point to where the key began.
      const yaml_mark_t mark = event_.start_mark;
      const bool scalar = event_.type == YAML_SCALAR_EVENT;
      const std::string text = scalar ? Text(event_.data.scalar.value) : "";
      // Only a plain << without a tag merges. A quoted '<<' is an ordinary key.
      const bool merge = scalar && event_.data.scalar.tag == nullptr &&
                         event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && text == "<<";
      const json key = Node(depth);
      if (key.is_structured()) throw Failure(At(mark) + "a mapping key is not a scalar");
      Next();
      json value = Node(depth);
      const auto isObject = [](const json& v) { return v.is_object(); };
      if (!merge) {
        // Keys of other types than text keep their text; a null key reads "null".
        object[key.is_string() ? key.get<std::string>() : key.is_null() ? "null" : scalar ? text : key.dump()] =
            std::move(value);
      } else if (value.is_object()) {
        merged.push_back(std::move(value));
      } else if (value.is_array() && std::all_of(value.begin(), value.end(), isObject)) {
        for (auto& item : value) merged.push_back(std::move(item));
      } else {
        throw Failure(At(mark) + "a merge key takes a mapping or a list of mappings");
      }
    }
    for (const auto& source : merged) {
      for (const auto& [k, v] : source.items()) {
        // Existing keys are left alone, which gives the order of precedence. Merging {x: 1, y: 2}
        // and {z: 3} into {y: 9} gives x 1, y 9 and z 3.
        if (!object.contains(k)) object[k] = v;
      }
    }
    return object;
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  std::map<std::string, json> anchors_;
  std::size_t budget_;
};

}  // namespace

// Each pattern must match the whole text, and what matches none is returned as text. Integer and
// Float can also return the text itself. Infinity and NaN are passed on here; Scalar is what
// refuses them.
json PlainScalar(const std::string& text) {
  if (text.size() > kLongestTyped) return text;
  if (std::regex_match(text, kNull)) return nullptr;
  if (std::regex_match(text, kTrue)) return true;
  if (std::regex_match(text, kFalse)) return false;
  if (std::regex_match(text, kInt)) return Integer(text);
  if (std::regex_match(text, kFloat)) return Float(text);
  const double inf = std::numeric_limits<double>::infinity();
  if (std::regex_match(text, kInfinity)) return text[0] == '-' ? -inf : inf;
  if (std::regex_match(text, kNaN)) return std::numeric_limits<double>::quiet_NaN();
  return text;
}

// An error in any document throws, so the ones read before it are lost with it.
std::vector<json> YAMLDocuments(std::string_view text) { return Reader(text).Documents(); }

}  // namespace appsim
