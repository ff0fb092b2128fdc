// YAML documents from libyaml's parser events.
#include "appsim/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

namespace appsim {

namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";
constexpr int kMaxDepth = 1000;
// Aliases may copy a node many times; a document may not grow past this many nodes more
// than its text could hold.
constexpr std::size_t kAliasAllowance = 1'000'000;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string At(const yaml_mark_t& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) + ": ";
}

std::size_t CountNodes(const nlohmann::json& value) {
  std::size_t n = 1;
  if (value.is_structured()) {
    for (const auto& child : value) n += CountNodes(child);
  }
  return n;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : budget_(text.size() + kAliasAllowance) {
    if (yaml_parser_initialize(&parser_) == 0) throw Failure("out of memory");
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Reader() {
    if (event_.type != YAML_NO_EVENT) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void Documents(std::vector<nlohmann::json>& out) {
    Next();  // stream start
    while (Next() == YAML_DOCUMENT_START_EVENT) {
      anchors_.clear();
      Next();
      out.push_back(Node(0));
      Next();  // document end
    }
  }

 private:
  yaml_event_type_t Next() {
    if (event_.type != YAML_NO_EVENT) yaml_event_delete(&event_);
    event_ = yaml_event_t{};
    if (yaml_parser_parse(&parser_, &event_) == 0) {
      const std::string problem = parser_.problem != nullptr ? parser_.problem : "malformed text";
      std::string context = parser_.context != nullptr ? " " + std::string(parser_.context) : "";
      throw Failure(At(parser_.problem_mark) + problem + context);
    }
    return event_.type;
  }

  static std::string Text(const yaml_char_t* text) { return text == nullptr ? "" : reinterpret_cast<const char*>(text); }

  void Count(std::size_t nodes) {
    if (nodes > budget_) throw Failure("too many nodes through aliases");
    budget_ -= nodes;
  }

  // The node whose first event is the current one; its last event stays current.
  nlohmann::json Node(int depth) {
    const yaml_mark_t mark = event_.start_mark;
    nlohmann::json value;
    std::string anchor;
    switch (event_.type) {
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(Text(event_.data.alias.anchor));
        if (it == anchors_.end()) throw Failure(At(mark) + "unknown anchor " + Text(event_.data.alias.anchor));
        Count(CountNodes(it->second));
        return it->second;
      }
      case YAML_SCALAR_EVENT:
        anchor = Text(event_.data.scalar.anchor);
        value = Scalar();
        Count(1);
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (depth >= kMaxDepth) throw Failure(At(mark) + "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        const bool mapping = event_.type == YAML_MAPPING_START_EVENT;
        anchor = Text(mapping ? event_.data.mapping_start.anchor : event_.data.sequence_start.anchor);
        value = mapping ? Mapping(depth + 1) : Sequence(depth + 1);
        Count(1);
        break;
      }
      default:
        throw Failure(At(mark) + "unexpected event");
    }
    if (!anchor.empty()) anchors_[anchor] = value;
    return value;
  }

  nlohmann::json Scalar() {
    const auto& s = event_.data.scalar;
    const std::string text(reinterpret_cast<const char*>(s.value), s.length);
    const std::string tag = Text(s.tag);
    if (tag.empty() && s.style == YAML_PLAIN_SCALAR_STYLE) return Finite(PlainScalar(text));
    if (!tag.starts_with(kCoreTag)) return text;
    const std::string type = tag.substr(kCoreTag.size());
    if (type != "null" && type != "bool" && type != "int" && type != "float") return text;
    nlohmann::json value = Finite(PlainScalar(text));
    const bool matches = type == "null"   ? value.is_null()
                         : type == "bool" ? value.is_boolean()
                         : type == "int"  ? value.is_number_integer()
                                          : value.is_number();
    if (!matches) throw Failure(At(event_.start_mark) + "'" + text + "' is not a !!" + type);
    return value;
  }

  nlohmann::json Finite(nlohmann::json value) const {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
      throw Failure(At(event_.start_mark) + std::string(reinterpret_cast<const char*>(event_.data.scalar.value)) +
                    " has no JSON form");
    }
    return value;
  }

  nlohmann::json Sequence(int depth) {
    nlohmann::json list = nlohmann::json::array();
    while (Next() != YAML_SEQUENCE_END_EVENT) list.push_back(Node(depth));
    return list;
  }

  // Keys of the mapping itself win over merged ones; of merged mappings the first wins.
  nlohmann::json Mapping(int depth) {
    nlohmann::json object = nlohmann::json::object();
    std::vector<nlohmann::json> merged;
    while (Next() != YAML_MAPPING_END_EVENT) {
      const yaml_mark_t mark = event_.start_mark;
      const bool merge = event_.type == YAML_SCALAR_EVENT && event_.data.scalar.tag == nullptr &&
                         event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
                         Text(event_.data.scalar.value) == "<<";
      const bool scalar = event_.type == YAML_SCALAR_EVENT;
      const std::string keyText = scalar ? Text(event_.data.scalar.value) : "";
      nlohmann::json key = Node(depth);
      if (key.is_structured()) throw Failure(At(mark) + "a mapping key is not a scalar");
      Next();
      nlohmann::json value = Node(depth);
      if (merge) {
        AddMerged(std::move(value), merged, mark);
      } else {
        // Keys of other types than text keep their text; a null key reads "null".
        const std::string name = key.is_string() ? key.get<std::string>()
                                 : key.is_null() ? "null"
                                 : scalar        ? keyText
                                                 : key.dump();
        object[name] = std::move(value);
      }
    }
    for (const auto& source : merged) {
      for (const auto& [k, v] : source.items()) {
        if (!object.contains(k)) object[k] = v;
      }
    }
    return object;
  }

  static void AddMerged(nlohmann::json value, std::vector<nlohmann::json>& merged, const yaml_mark_t& mark) {
    const auto isObject = [](const nlohmann::json& v) { return v.is_object(); };
    if (value.is_object()) {
      merged.push_back(std::move(value));
    } else if (value.is_array() && std::all_of(value.begin(), value.end(), isObject)) {
      for (auto& item : value) merged.push_back(std::move(item));
    } else {
      throw Failure(At(mark) + "a merge key takes a mapping or a list of mappings");
    }
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  std::map<std::string, nlohmann::json> anchors_;
  std::size_t budget_;
};

}  // namespace

bool YAMLDocuments(std::string_view text, std::vector<nlohmann::json>& documents, std::string& error) {
  try {
    Reader(text).Documents(documents);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace appsim
