// YAML text to a JSON value, built from libyaml's parser events with an explicit stack.
#include <yaml.h>

#include <cstdio>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/json/document.h"
#include "lib/json/utf8.h"
#include "lib/yaml/readers.h"
#include "lib/yaml/yaml.h"

namespace kivo::yaml {

namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// Aliases may copy a value many times over; beyond this many nodes more than the text
// itself could hold, the document is refused rather than exhausting memory.
constexpr std::size_t kAliasAllowance = 1'000'000;

// Collections nested deeper than this are refused, so that code walking the value (and
// destroying it) stays far within the stack.
constexpr std::size_t kMaxNesting = 2000;

struct Failure {
  std::string message;
};

std::string LinePrefix(std::size_t line) { return "line " + std::to_string(line) + ": "; }

// The parser's report of malformed text: where, what, and in which construct.
std::string ParserMessage(const yaml_parser_t& p) {
  const std::string problem = p.problem != nullptr ? p.problem : "malformed text";
  if (p.error == YAML_READER_ERROR) {
    std::string text = "byte " + std::to_string(p.problem_offset) + ": " + problem;
    if (p.problem_value != -1) {
      char code[16];
      std::snprintf(code, sizeof code, " (#x%X)", static_cast<unsigned>(p.problem_value));
      text += code;
    }
    return text;
  }
  if (p.error == YAML_MEMORY_ERROR) return "out of memory";
  std::string text = "line " + std::to_string(p.problem_mark.line + 1) + ", column " +
                     std::to_string(p.problem_mark.column + 1) + ": " + problem;
  if (p.context != nullptr) {
    text += " " + std::string(p.context) + " at line " + std::to_string(p.context_mark.line + 1);
  }
  return text;
}

// A parser kept ready on each thread. Making one allocates the same large buffers every
// time; made again the moment the last one is released, it gets that memory back, where
// made later, after other allocations took pieces of it, it touches fresh pages.
class ReadyParser {
 public:
  ReadyParser() { ready_ = yaml_parser_initialize(&parser_) != 0; }
  ~ReadyParser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  ReadyParser(const ReadyParser&) = delete;
  ReadyParser& operator=(const ReadyParser&) = delete;

  yaml_parser_t* Take() {
    if (!ready_ && yaml_parser_initialize(&parser_) == 0) return nullptr;
    ready_ = false;
    return &parser_;
  }
  void Renew() {
    yaml_parser_delete(&parser_);
    ready_ = yaml_parser_initialize(&parser_) != 0;
  }

 private:
  yaml_parser_t parser_;
  bool ready_ = false;
};

thread_local ReadyParser readyParser;

// The parser and its current event, released however decoding ends.
class Events {
 public:
  explicit Events(std::string_view text) : parser_(readyParser.Take()) {
    if (parser_ == nullptr) throw Failure{"out of memory"};
    yaml_parser_set_input_string(parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Events() {
    if (have_event_) yaml_event_delete(&event_);
    readyParser.Renew();
  }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  const yaml_event_t& Next() {
    if (have_event_) yaml_event_delete(&event_);
    have_event_ = false;
    if (yaml_parser_parse(parser_, &event_) == 0) throw Failure{ParserMessage(*parser_)};
    have_event_ = true;
    return event_;
  }

 private:
  yaml_parser_t* parser_;
  yaml_event_t event_;
  bool have_event_ = false;
};

const char* Text(const yaml_char_t* text) { return reinterpret_cast<const char*>(text); }

// A finished node: its value, how many nodes it holds, and the text it had as a scalar
// key (for keys of other types than strings).
struct Built {
  json::Value value;
  std::size_t nodes = 1;
  bool scalar = true;
  bool merge_key = false;
  std::string key_text;
};

// No anchor; otherwise the index of the anchor's slot.
constexpr std::size_t kNoAnchor = static_cast<std::size_t>(-1);

struct Frame {
  bool mapping = false;
  std::size_t anchor = kNoAnchor;
  json::Value value;
  std::size_t nodes = 1;
  // Mappings: the pending key, and the values of merge keys in the order met.
  bool have_key = false;
  bool key_is_merge = false;
  std::string key;
  std::vector<json::Value> merges;
  std::size_t line = 0;
};

class Builder {
 public:
  explicit Builder(std::size_t text_size) : node_limit_(text_size + kAliasAllowance) {}

  bool done() const { return done_; }
  json::Value& result() { return result_; }

  // Feeds one event of the first document's root node.
  void Take(const yaml_event_t& e) {
    const std::size_t line = e.start_mark.line + 1;
    switch (e.type) {
      case YAML_ALIAS_EVENT: return OnAlias(line, Text(e.data.alias.anchor));
      case YAML_SCALAR_EVENT: return OnScalar(line, e);
      case YAML_SEQUENCE_START_EVENT: return Open(false, e.data.sequence_start.anchor, line);
      case YAML_MAPPING_START_EVENT: return Open(true, e.data.mapping_start.anchor, line);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return Close();
      default: return;
    }
  }

 private:
  static bool Matches(const json::Value& v, std::string_view tag) {
    if (tag == "null") return v.is_null();
    if (tag == "bool") return v.is_boolean();
    if (tag == "int") return v.is_number_integer();
    if (tag == "float") return v.is_number();
    return true;  // other core tags (timestamps, binary...) are taken as they read
  }

  [[noreturn]] static void Fail(std::size_t line, const std::string& message) {
    throw Failure{LinePrefix(line) + message};
  }

  void OnAlias(std::size_t line, const std::string& name) {
    auto it = anchor_names_.find(name);
    if (it == anchor_names_.end()) Fail(line, "unknown anchor '" + name + "' referenced");
    const Anchored& target = anchors_[it->second];
    // The anchor of a node that is still open: the node would contain itself.
    if (!target.finished) Fail(line, "alias refers to a node that contains it");
    Built b;
    b.value = target.value;
    b.nodes = target.nodes;
    b.scalar = !b.value.is_array() && !b.value.is_object();
    if (b.scalar) {
      b.key_text = b.value.is_string() ? b.value.get<std::string>() : json::Marshal(b.value);
    }
    const std::size_t copied = b.nodes;
    Finish(std::move(b), kNoAnchor, copied);
  }

  void OnScalar(std::size_t line, const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    const std::string_view text(Text(s.value), s.length);
    Built b;
    b.key_text = text;
    if (s.tag == nullptr && s.style == YAML_PLAIN_SCALAR_STYLE) {
      b.value = ResolvePlain(text);
      b.merge_key = text == "<<";
      if (b.value.is_null()) b.key_text = "null";
    } else if (const std::string_view tag = s.tag == nullptr ? "" : Text(s.tag);
               tag.starts_with(kCoreTag) && tag.substr(kCoreTag.size()) != "str") {
      // An explicit core tag other than str: the text is typed as a plain scalar would be.
      b.value = ResolvePlain(text);
      const std::string_view want = tag.substr(kCoreTag.size());
      if (!Matches(b.value, want)) Fail(line, "cannot read '" + std::string(text) + "' as !!" + std::string(want));
    } else {
      b.value = std::string(text);
    }
    Finish(std::move(b), Define(s.anchor), 1);
  }

  // Claims the slot of an anchor as its node starts: an alias names the latest node that
  // was given the anchor.
  std::size_t Define(const yaml_char_t* anchor) {
    if (anchor == nullptr) return kNoAnchor;
    anchors_.emplace_back();
    anchor_names_[Text(anchor)] = anchors_.size() - 1;
    return anchors_.size() - 1;
  }

  void Open(bool mapping, const yaml_char_t* anchor, std::size_t line) {
    if (stack_.size() >= kMaxNesting) Fail(line, "nesting deeper than " + std::to_string(kMaxNesting) + " levels");
    Frame f;
    f.mapping = mapping;
    f.anchor = Define(anchor);
    f.value = mapping ? json::Value::object() : json::Value::array();
    f.line = line;
    stack_.push_back(std::move(f));
  }
  void Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.mapping) ApplyMerges(f);
    Built b;
    b.value = std::move(f.value);
    b.nodes = f.nodes;
    b.scalar = false;
    Finish(std::move(b), f.anchor, 1);
  }

  // Keys of the mapping itself win over merged ones; among merged mappings the earlier
  // one wins.
  static void ApplyMerges(Frame& f) {
    for (const json::Value& source : f.merges) {
      for (auto it = source.begin(); it != source.end(); ++it) {
        if (!f.value.contains(it.key())) f.value[it.key()] = it.value();
      }
    }
  }

  // created: the nodes that this event adds to the document (children were counted as
  // they finished; an alias adds a whole copy).
  void Finish(Built b, std::size_t anchor, std::size_t created) {
    total_nodes_ += created;
    if (total_nodes_ > node_limit_) throw Failure{"document contains excessive aliasing"};
    if (anchor != kNoAnchor) anchors_[anchor] = Anchored{b.value, b.nodes, true};
    if (stack_.empty()) {
      result_ = std::move(b.value);
      done_ = true;
      return;
    }
    Frame& parent = stack_.back();
    parent.nodes += b.nodes;
    if (!parent.mapping) {
      parent.value.push_back(std::move(b.value));
      return;
    }
    if (!parent.have_key) {
      if (!b.scalar) {
        throw Failure{"line " + std::to_string(parent.line) + ": mapping key is not a scalar"};
      }
      parent.have_key = true;
      parent.key_is_merge = b.merge_key;
      parent.key = std::move(b.key_text);
      return;
    }
    parent.have_key = false;
    if (parent.key_is_merge) {
      AddMerge(parent, std::move(b.value));
    } else {
      parent.value[parent.key] = std::move(b.value);
    }
  }

  static void AddMerge(Frame& parent, json::Value value) {
    const auto refuse = [&] {
      throw Failure{"line " + std::to_string(parent.line) +
                    ": map merge requires map or sequence of maps as the value"};
    };
    if (value.is_object()) {
      parent.merges.push_back(std::move(value));
      return;
    }
    if (!value.is_array()) refuse();
    for (json::Value& item : value) {
      if (!item.is_object()) refuse();
      parent.merges.push_back(std::move(item));
    }
  }

  struct Anchored {
    json::Value value;
    std::size_t nodes = 0;
    bool finished = false;
  };

  std::vector<Frame> stack_;
  std::vector<Anchored> anchors_;
  std::unordered_map<std::string, std::size_t> anchor_names_;
  json::Value result_;
  bool done_ = false;
  std::size_t total_nodes_ = 0;
  std::size_t node_limit_;
};

}  // namespace

errors::Result<json::Value> ReadEvents(std::string_view text, Documents documents) {
  try {
    Events events(text);
    Builder builder(text.size());
    for (;;) {
      const yaml_event_t& e = events.Next();
      if (e.type == YAML_STREAM_END_EVENT) return json::Value(nullptr);  // no document at all
      builder.Take(e);
      if (builder.done()) break;
    }
    if (documents == Documents::kFirst) return std::move(builder.result());
    for (;;) {
      const yaml_event_t& e = events.Next();
      if (e.type == YAML_STREAM_END_EVENT) return std::move(builder.result());
      if (e.type != YAML_DOCUMENT_END_EVENT) return errors::New("yaml: more than one document in the text");
    }
  } catch (const Failure& f) {
    return errors::New("yaml: " + f.message);
  } catch (const std::exception& e) {
    return errors::New(std::string("yaml: ") + e.what());
  }
}

namespace {

// A JSON text reads the same under YAML 1.1 typing as under JSON's own rules (integers
// stay integers, numbers with a point or exponent are floats), and the JSON reader is much
// faster and also understands escapes such as surrogate pairs that the YAML reader refuses.
// Whatever it does not take (numbers beyond the range of a double included) goes to the
// YAML readers: the one for simple blocks, and the full one for anything else.
errors::Result<json::Value> DecodeValid(std::string_view text, Documents documents) {
  auto v = json::ParseDocument(text, json::Numbers::kIntegersKept);
  if (v.ok()) return v;
  if (auto simple = ReadSimpleBlocks(text)) return std::move(*simple);
  return ReadEvents(text, documents);
}

errors::Result<json::Value> Decode(std::string_view text, Documents documents) {
  auto v = DecodeText(text, documents);
  if (!v.ok()) return errors::Wrap("error converting YAML to JSON", v.err());
  return v;
}

}  // namespace

errors::Result<json::Value> DecodeText(std::string_view text, Documents documents) {
  if (json::utf8::Valid(text)) return DecodeValid(text, documents);
  return DecodeValid(json::utf8::Sanitize(text), documents);
}

errors::Result<json::Value> DecodeText(std::string_view text) { return DecodeText(text, Documents::kFirst); }

errors::Result<json::Value> Decode(std::string_view text) { return Decode(text, Documents::kFirst); }

errors::Result<json::Value> DecodeWhole(std::string_view text) { return Decode(text, Documents::kOnlyOne); }

errors::Result<std::string> ToJSON(std::string_view text) {
  auto v = Decode(text);
  if (!v.ok()) return v.err();
  return json::Marshal(v.value());
}

}  // namespace kivo::yaml
