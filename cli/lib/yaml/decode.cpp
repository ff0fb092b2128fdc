// YAML text to a JSON value, built from the parser's events with an explicit stack.
#include <exception>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "lib/json/document.h"
#include "lib/json/utf8.h"
#include "lib/yaml/yaml.h"

namespace kivo::yaml {

namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// Aliases may copy a value many times over; beyond this many nodes more than the text
// itself could hold, the document is refused rather than exhausting memory.
constexpr std::size_t kAliasAllowance = 1'000'000;

struct Failure {
  std::string message;
};

// A finished node: its value, how many nodes it holds, and the text it had as a scalar
// key (for keys of other types than strings).
struct Built {
  json::Value value;
  std::size_t nodes = 1;
  bool scalar = true;
  bool merge_key = false;
  std::string key_text;
};

struct Frame {
  bool mapping = false;
  YAML::anchor_t anchor = YAML::NullAnchor;
  json::Value value;
  std::size_t nodes = 1;
  // Mappings: the pending key, and the values of merge keys in the order met.
  bool have_key = false;
  bool key_is_merge = false;
  std::string key;
  std::vector<json::Value> merges;
  std::size_t line = 0;
};

class Builder : public YAML::EventHandler {
 public:
  explicit Builder(std::size_t text_size) : node_limit_(text_size + kAliasAllowance) {}

  bool done() const { return done_; }
  json::Value& result() { return result_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    Built b;
    b.key_text = "null";
    Finish(std::move(b), anchor, 1);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      // The anchor of a node that is still open: the node would contain itself.
      Fail(mark, "alias refers to a node that contains it");
    }
    Built b;
    b.value = it->second.value;
    b.nodes = it->second.nodes;
    b.scalar = !b.value.is_array() && !b.value.is_object();
    if (b.scalar) {
      b.key_text = b.value.is_string() ? b.value.get<std::string>() : json::Marshal(b.value);
    }
    const std::size_t copied = b.nodes;
    Finish(std::move(b), YAML::NullAnchor, copied);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& raw) override {
    // The parser can hand out bytes of no UTF-8 sequence: it takes NUL bytes at the start
    // for UTF-16 or UTF-32 text, and a NUL before "N" comes out as a lone 0x85.
    const std::string text = json::utf8::Valid(raw) ? raw : json::utf8::Sanitize(raw);
    Built b;
    b.key_text = text;
    if (tag == "?") {
      b.value = ResolvePlain(text);
      b.merge_key = text == "<<";
    } else if (tag.rfind(kCoreTag, 0) == 0 && tag != std::string(kCoreTag) + "str") {
      // An explicit core tag other than str: the text is typed as a plain scalar would be.
      b.value = ResolvePlain(text);
      const std::string_view want = std::string_view(tag).substr(kCoreTag.size());
      if (!Matches(b.value, want)) Fail(mark, "cannot read '" + text + "' as !!" + std::string(want));
    } else {
      b.value = text;
    }
    Finish(std::move(b), anchor, 1);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(false, anchor, mark);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(true, anchor, mark);
  }
  void OnMapEnd() override { Close(); }

 private:
  static bool Matches(const json::Value& v, std::string_view tag) {
    if (tag == "null") return v.is_null();
    if (tag == "bool") return v.is_boolean();
    if (tag == "int") return v.is_number_integer();
    if (tag == "float") return v.is_number();
    return true;  // other core tags (timestamps, binary...) are taken as they read
  }

  [[noreturn]] static void Fail(const YAML::Mark& mark, const std::string& message) {
    throw Failure{"line " + std::to_string(mark.line + 1) + ": " + message};
  }

  void Open(bool mapping, YAML::anchor_t anchor, const YAML::Mark& mark) {
    Frame f;
    f.mapping = mapping;
    f.anchor = anchor;
    f.value = mapping ? json::Value::object() : json::Value::array();
    f.line = static_cast<std::size_t>(mark.line) + 1;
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
  void Finish(Built b, YAML::anchor_t anchor, std::size_t created) {
    total_nodes_ += created;
    if (total_nodes_ > node_limit_) throw Failure{"document contains excessive aliasing"};
    if (anchor != YAML::NullAnchor) anchors_[anchor] = Anchored{b.value, b.nodes};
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
    std::size_t nodes;
  };

  std::vector<Frame> stack_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  json::Value result_;
  bool done_ = false;
  std::size_t total_nodes_ = 0;
  std::size_t node_limit_;
};

errors::Result<json::Value> DecodeYAML(std::string_view text) {
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    Builder builder(text.size());
    parser.HandleNextDocument(builder);
    if (!builder.done()) return json::Value(nullptr);  // no document at all
    return std::move(builder.result());
  } catch (const Failure& f) {
    return errors::New("yaml: " + f.message);
  } catch (const YAML::Exception& e) {
    return errors::New(e.what());
  } catch (const std::exception& e) {
    return errors::New(std::string("yaml: ") + e.what());
  }
}

// A JSON text reads the same under YAML 1.1 typing as under JSON's own rules (integers
// stay integers, numbers with a point or exponent are floats), and the JSON reader is much
// faster and also understands escapes such as surrogate pairs that the YAML reader refuses.
// Whatever it does not take (numbers beyond the range of a double included) goes to the
// YAML reader.
errors::Result<json::Value> DecodeValid(std::string_view text) {
  auto v = json::ParseDocument(text, json::Numbers::kIntegersKept);
  if (v.ok()) return v;
  return DecodeYAML(text);
}

}  // namespace

errors::Result<json::Value> DecodeText(std::string_view text) {
  if (json::utf8::Valid(text)) return DecodeValid(text);
  return DecodeValid(json::utf8::Sanitize(text));
}

errors::Result<json::Value> Decode(std::string_view text) {
  auto v = DecodeText(text);
  if (!v.ok()) return errors::Wrap("error converting YAML to JSON", v.err());
  return v;
}

errors::Result<std::string> ToJSON(std::string_view text) {
  auto v = Decode(text);
  if (!v.ok()) return v.err();
  return json::Marshal(v.value());
}

}  // namespace kivo::yaml
