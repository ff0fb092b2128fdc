// YAML text to a JSON value, built with an explicit stack from parser events: the block
// reader's for texts of the plain block shape, libyaml's for every other.
#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/json/document.h"
#include "lib/json/json.h"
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
std::string_view TextOrNone(const yaml_char_t* text) { return text == nullptr ? std::string_view() : Text(text); }

// The builder's view of one of libyaml's events; it points into the event.
Event FromLibyaml(const yaml_event_t& e) {
  Event out;
  out.line = e.start_mark.line + 1;
  switch (e.type) {
    case YAML_ALIAS_EVENT:
      out.kind = Event::Kind::kAlias;
      out.text = Text(e.data.alias.anchor);
      break;
    case YAML_SCALAR_EVENT:
      out.kind = Event::Kind::kScalar;
      out.text = std::string_view(Text(e.data.scalar.value), e.data.scalar.length);
      out.anchor = TextOrNone(e.data.scalar.anchor);
      out.tag = TextOrNone(e.data.scalar.tag);
      out.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      break;
    case YAML_SEQUENCE_START_EVENT:
      out.kind = Event::Kind::kSequenceStart;
      out.anchor = TextOrNone(e.data.sequence_start.anchor);
      break;
    case YAML_MAPPING_START_EVENT:
      out.kind = Event::Kind::kMappingStart;
      out.anchor = TextOrNone(e.data.mapping_start.anchor);
      break;
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT: out.kind = Event::Kind::kEnd; break;
    default: break;
  }
  return out;
}

// A finished node: its value, how many nodes it holds, and the text it had as a scalar
// key (for keys of other types than strings).
template <class Doc>
struct Built {
  Doc value;
  std::size_t nodes = 1;
  bool scalar = true;
  bool merge_key = false;
  std::string key_text;
};

// No anchor; otherwise the index of the anchor's slot.
constexpr std::size_t kNoAnchor = static_cast<std::size_t>(-1);

template <class Doc>
struct Frame {
  bool mapping = false;
  std::size_t anchor = kNoAnchor;
  Doc value;
  std::size_t nodes = 1;
  // Mappings: the pending key, and the values of merge keys in the order met.
  bool have_key = false;
  bool key_is_merge = false;
  std::string key;
  // A Document mapping's members, gathered until it closes (see ObjectOf).
  std::vector<std::pair<std::string, Doc>> members;
  std::vector<Doc> merges;
  std::size_t line = 0;
};

// What a number that YAML typed reads as once written as JSON text. A double is written as
// the JSON writer writes it and read back as the JSON reader reads it: digits alone read as
// an integer of those digits, NaN and the infinities as null. A non-negative integer reads
// as an unsigned one, as JSON integers do.
void asJSONNumber(json::Document& doc) {
  if (doc.is_number_float()) {
    auto back = json::ParseDocument<json::Document>(json::Marshal(json::Value(doc.get<double>())),
                                                    json::Numbers::kIntegersKept);
    doc = back.ok() ? std::move(back).value() : json::Document(nullptr);
  } else if (doc.is_number_integer() && !doc.is_number_unsigned() && doc.get<std::int64_t>() >= 0) {
    doc = static_cast<std::uint64_t>(doc.get<std::int64_t>());
  }
}

using Members = std::vector<std::pair<std::string, json::Document>>;

// Drops each member whose key comes again later: only the last of a repeated key is in the
// value. The others keep their order.
void DropReplaced(Members& members) {
  std::unordered_set<std::string_view> later;
  std::vector<bool> last(members.size());
  for (std::size_t i = members.size(); i-- > 0;) last[i] = later.insert(members[i].first).second;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!last[i]) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
}

// The object of these members, the list left empty, the last of a repeated key kept.
// inKeyOrder: the object that their JSON text reads back as, in ascending byte order of the
// keys; else in text order.
json::Document ObjectOf(Members& members, bool inKeyOrder) {
  const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!inKeyOrder) DropReplaced(members);
  if (inKeyOrder && members.size() <= 16) {
    // Insertion: stable, and without the buffer that stable_sort takes for a few members.
    for (auto it = members.begin(); it != members.end(); ++it) {
      std::rotate(std::upper_bound(members.begin(), it, *it, byKey), it, it + 1);
    }
  } else if (inKeyOrder) {
    std::stable_sort(members.begin(), members.end(), byKey);
  }
  json::Document object(json::Document::value_t::object);  // object() goes through an initializer list
  auto& kept = object.get_ref<json::Document::object_t&>();
  kept.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (inKeyOrder && i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    kept.emplace_back(std::move(members[i].first), std::move(members[i].second));
  }
  members.clear();
  return object;
}

// The document as the JSON text of its value reads back: members as ObjectOf puts them;
// numbers read from YAML (yamlNumbers) as asJSONNumber says, while a JSON text's own number
// literals stay as written.
void asJSONText(json::Document& doc, bool yamlNumbers) {
  if (doc.is_number() && yamlNumbers) {
    asJSONNumber(doc);
  } else if (doc.is_array()) {
    for (json::Document& element : doc) asJSONText(element, yamlNumbers);
  } else if (doc.is_object()) {
    auto& object = doc.get_ref<json::Document::object_t&>();
    Members members;
    members.reserve(object.size());
    for (auto& [key, value] : object) {
      asJSONText(value, yamlNumbers);
      members.emplace_back(key, std::move(value));
    }
    doc = ObjectOf(members, true);
  }
}

// Builds a Value (a repeated key keeps its last value) or a Document: the document that the
// compact JSON text of the value reads as (members in key order, the last of a repeated key
// kept, numbers as asJSONNumber says), made as each node finishes. Once an infinite or NaN
// number is met, mappings keep their text order and numbers stay as they are, so that the
// first of them in text order can be named (the value is refused).
template <class Doc>
class Builder {
 public:
  Builder(std::size_t text_size, std::size_t max_nesting)
      : node_limit_(text_size + kAliasAllowance), max_nesting_(max_nesting) {}

  bool done() const { return done_; }
  Doc& result() { return result_; }
  bool sawNonFinite() const { return saw_non_finite_; }

  // Feeds one event of the first document's root node.
  void Take(const Event& e) {
    switch (e.kind) {
      case Event::Kind::kAlias: return OnAlias(e.line, std::string(e.text));
      case Event::Kind::kScalar: return OnScalar(e);
      case Event::Kind::kSequenceStart: return Open(false, e.anchor, e.line);
      case Event::Kind::kMappingStart: return Open(true, e.anchor, e.line);
      case Event::Kind::kEnd: return Close();
      case Event::Kind::kOther: return;
    }
  }

 private:
  static constexpr bool kOrdered = std::is_same_v<Doc, json::Document>;
  using Built = yaml::Built<Doc>;
  using Frame = yaml::Frame<Doc>;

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
      b.key_text = b.value.is_string() ? b.value.template get<std::string>() : json::Marshal(json::Value(b.value));
    }
    const std::size_t copied = b.nodes;
    Finish(std::move(b), kNoAnchor, copied);
  }

  void OnScalar(const Event& e) {
    const std::string_view text = e.text;
    const bool plain = e.tag.empty() && e.plain;
    Built b;
    // A key needs only its text, unless an alias may take its value later.
    const bool key = !stack_.empty() && stack_.back().mapping && !stack_.back().have_key;
    if (key && plain && e.anchor.empty()) {
      b.merge_key = text == "<<";
      b.key_text = PlainIsNull(text) ? std::string("null") : std::string(text);
      return Finish(std::move(b), kNoAnchor, 1);
    }
    if (key) b.key_text = text;
    if (plain) {
      switch (ClassifyPlain(text)) {
        case PlainType::kNull: b.value = nullptr; break;
        case PlainType::kBool:
        case PlainType::kInt:
        case PlainType::kFloat: b.value = Typed(ResolvePlain(text)); break;
        default: b.value = std::string(text); break;
      }
      b.merge_key = text == "<<";
      if (b.value.is_null()) b.key_text = "null";
    } else if (e.tag.starts_with(kCoreTag) && e.tag.substr(kCoreTag.size()) != "str") {
      // An explicit core tag other than str: the text is typed as a plain scalar would be.
      json::Value value = ResolvePlain(text);
      const std::string_view want = e.tag.substr(kCoreTag.size());
      if (!Matches(value, want)) Fail(e.line, "cannot read '" + std::string(text) + "' as !!" + std::string(want));
      b.value = Typed(std::move(value));
    } else {
      b.value = std::string(text);
    }
    Finish(std::move(b), Define(e.anchor), 1);
  }

  // A typed scalar's value in the document: a Document's numbers read as their JSON text.
  Doc Typed(json::Value value) {
    Doc doc(std::move(value));
    if constexpr (kOrdered) {
      if (doc.is_number_float() && !std::isfinite(doc.template get<double>())) {
        saw_non_finite_ = true;
      } else if (doc.is_number() && !saw_non_finite_) {
        asJSONNumber(doc);
      }
    }
    return doc;
  }

  // Claims the slot of an anchor as its node starts: an alias names the latest node that
  // was given the anchor.
  std::size_t Define(std::string_view anchor) {
    if (anchor.empty()) return kNoAnchor;
    anchors_.emplace_back();
    anchor_names_[std::string(anchor)] = anchors_.size() - 1;
    return anchors_.size() - 1;
  }

  void Open(bool mapping, std::string_view anchor, std::size_t line) {
    if (stack_.size() >= max_nesting_) Fail(line, "nesting deeper than " + std::to_string(max_nesting_) + " levels");
    Frame& f = stack_.emplace_back();
    f.mapping = mapping;
    f.anchor = Define(anchor);
    if constexpr (kOrdered) {
      // A mapping's object is made when it closes, from its members; descriptors' mappings
      // mostly hold a few.
      if (mapping) f.members.reserve(8);
      if (!mapping) f.value = Doc(Doc::value_t::array);
    } else {
      f.value = Doc(mapping ? Doc::value_t::object : Doc::value_t::array);
    }
    f.line = line;
  }
  void Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.mapping) ApplyMerges(f);
    if constexpr (kOrdered) {
      if (f.mapping) f.value = ObjectOf(f.members, !saw_non_finite_);
    }
    Built b;
    b.value = std::move(f.value);
    b.nodes = f.nodes;
    b.scalar = false;
    Finish(std::move(b), f.anchor, 1);
  }

  // Keys of the mapping itself win over merged ones; among merged mappings the earlier
  // one wins.
  static void ApplyMerges(Frame& f) {
    if constexpr (kOrdered) {
      if (f.merges.empty()) return;
      // Looked up in a set: the document's own lookup is linear. Within one merged
      // mapping the last of a repeated key is the one it holds, so each is read backwards.
      auto& members = f.members;
      std::unordered_set<std::string> present;
      for (const auto& member : members) present.insert(member.first);
      for (const Doc& source : f.merges) {
        const auto& merged = source.template get_ref<const typename Doc::object_t&>();
        for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
          if (present.insert(it->first).second) members.emplace_back(it->first, it->second);
        }
      }
    } else {
      for (const Doc& source : f.merges) {
        for (auto it = source.begin(); it != source.end(); ++it) {
          if (!f.value.contains(it.key())) f.value[it.key()] = it.value();
        }
      }
    }
  }

  // created: the nodes that this event adds to the document (children were counted as
  // they finished; an alias adds a whole copy).
  void Finish(Built&& b, std::size_t anchor, std::size_t created) {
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
      AddMember(parent, std::move(parent.key), std::move(b.value));
    }
  }

  static void AddMember(Frame& parent, std::string key, Doc value) {
    if constexpr (kOrdered) {
      parent.members.emplace_back(std::move(key), std::move(value));
    } else {
      parent.value[key] = std::move(value);
    }
  }

  static void AddMerge(Frame& parent, Doc value) {
    const auto refuse = [&] {
      throw Failure{"line " + std::to_string(parent.line) +
                    ": map merge requires map or sequence of maps as the value"};
    };
    if (value.is_object()) {
      parent.merges.push_back(std::move(value));
      return;
    }
    if (!value.is_array()) refuse();
    for (Doc& item : value) {
      if (!item.is_object()) refuse();
      parent.merges.push_back(std::move(item));
    }
  }

  struct Anchored {
    Doc value;
    std::size_t nodes = 0;
    bool finished = false;
  };

  std::vector<Frame> stack_;
  std::vector<Anchored> anchors_;
  std::unordered_map<std::string, std::size_t> anchor_names_;
  Doc result_;
  bool done_ = false;
  std::size_t total_nodes_ = 0;
  std::size_t node_limit_;
  std::size_t max_nesting_;
  bool saw_non_finite_ = false;
};

// The first infinite or NaN number in the value, as YAML writes it.
template <class Doc>
std::optional<std::string> NonFinite(const Doc& value) {
  std::vector<const Doc*> pending = {&value};
  while (!pending.empty()) {
    const Doc& v = *pending.back();
    pending.pop_back();
    if (v.is_number_float() && !std::isfinite(v.template get<double>())) {
      const double d = v.template get<double>();
      return std::isnan(d) ? ".nan" : d > 0 ? ".inf" : "-.inf";
    }
    if (v.is_structured()) {
      for (auto it = v.crbegin(); it != v.crend(); ++it) pending.push_back(&*it);  // in document order
    }
  }
  return std::nullopt;
}

// JSON has no infinite or NaN numbers: a YAML value that holds one cannot become JSON.
template <class Doc>
errors::Result<Doc> finiteOnly(errors::Result<Doc> v) {
  if (v.ok()) {
    if (auto bad = NonFinite(v.value())) return errors::New("yaml: " + *bad + " has no JSON form");
  }
  return v;
}

// The value the builder made. A Document that met an infinite or NaN number is refused if it
// holds one; if not (it was a key, or a merged member that the mapping's own replaced), it is
// put in order.
template <class Doc>
errors::Result<Doc> builtValue(Builder<Doc>& builder) {
  if constexpr (std::is_same_v<Doc, json::Document>) {
    if (builder.sawNonFinite()) {
      auto checked = finiteOnly<Doc>(std::move(builder.result()));
      if (checked.ok()) asJSONText(checked.value(), true);
      return checked;
    }
  }
  return std::move(builder.result());
}

template <class Doc>
errors::Result<Doc> readEvents(std::string_view text, std::size_t max_nesting, Documents documents, Route route) {
  try {
    Builder<Doc> builder(text.size(), max_nesting);
    if (route == Route::kBlocksFirst) {
      std::vector<Event> blockEvents;
      if (ReadBlocks(text, blockEvents)) {
        for (const Event& e : blockEvents) builder.Take(e);
        return builtValue(builder);
      }
    }
    Events events(text);
    for (;;) {
      const yaml_event_t& e = events.Next();
      if (e.type == YAML_STREAM_END_EVENT) return Doc(nullptr);  // no document at all
      builder.Take(FromLibyaml(e));
      if (builder.done()) break;
    }
    // With kFirst the text after the first document's root node is not looked at.
    if (documents == Documents::kFirst) return builtValue(builder);
    for (;;) {
      const yaml_event_t& e = events.Next();
      if (e.type == YAML_STREAM_END_EVENT) return builtValue(builder);
      if (e.type != YAML_DOCUMENT_END_EVENT) return errors::New("yaml: more than one document in the text");
    }
  } catch (const Failure& f) {
    return errors::New("yaml: " + f.message);
  } catch (const std::exception& e) {
    return errors::New(std::string("yaml: ") + e.what());
  }
}

}  // namespace

errors::Result<json::Value> ReadEvents(std::string_view text, Documents documents, Route route) {
  return readEvents<json::Value>(text, kMaxNesting, documents, route);
}

errors::Result<json::Document> ReadDocumentEvents(std::string_view text, int max_depth, Route route) {
  return readEvents<json::Document>(text, static_cast<std::size_t>(max_depth), Documents::kFirst, route);
}

namespace {

// False for a text that the JSON reader certainly refuses, found without failing it (which
// composes a message): after a byte order mark and blanks, JSON starts with a bracket, a
// quote, a number or one of the words true, false and null, never with another letter.
bool MayBeJSON(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t at = text.find_first_not_of(" \t\n\r");
  if (at == std::string_view::npos) return true;
  const char c = text[at];
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return !letter || c == 't' || c == 'f' || c == 'n';
}

// A JSON text reads the same under YAML 1.1 typing as under JSON's own rules (integers
// stay integers, numbers with a point or exponent are floats), and the JSON reader is much
// faster and also understands escapes such as surrogate pairs that the YAML reader refuses.
// Whatever it does not take (numbers beyond the range of a double included) goes to the
// YAML readers.
errors::Result<json::Value> decodeValid(std::string_view text, Documents documents) {
  if (MayBeJSON(text)) {
    auto v = json::ParseDocument<json::Value>(text, json::Numbers::kIntegersKept);
    if (v.ok()) return v;
  }
  return ReadEvents(text, documents, Route::kBlocksFirst);
}

// A JSON text is read by the JSON reader, its number literals as written; anything else by
// the YAML readers.
errors::Result<json::Document> decodeDocument(std::string_view text, int max_depth) {
  if (!MayBeJSON(text)) return ReadDocumentEvents(text, max_depth, Route::kBlocksFirst);
  auto v = json::ParseDocument<json::Document>(text, json::Numbers::kIntegersKept, max_depth);
  if (!v.ok()) return ReadDocumentEvents(text, max_depth, Route::kBlocksFirst);
  asJSONText(v.value(), false);
  return v;
}

}  // namespace

errors::Result<json::Value> DecodeText(std::string_view text, Documents documents) {
  if (json::utf8::Valid(text)) return decodeValid(text, documents);
  return decodeValid(json::utf8::Sanitize(text), documents);
}

errors::Result<json::Value> DecodeText(std::string_view text) { return DecodeText(text, Documents::kFirst); }

namespace {

errors::Result<json::Value> decode(std::string_view text, Documents documents) {
  auto v = finiteOnly(DecodeText(text, documents));
  if (!v.ok()) return errors::Wrap("error converting YAML to JSON", v.err());
  return v;
}

}  // namespace

errors::Result<json::Value> Decode(std::string_view text) { return decode(text, Documents::kFirst); }

errors::Result<json::Value> DecodeWhole(std::string_view text) { return decode(text, Documents::kOnlyOne); }

errors::Result<json::Document> DecodeDocument(std::string_view text, int max_depth) {
  auto v = json::utf8::Valid(text) ? decodeDocument(text, max_depth)
                                   : decodeDocument(json::utf8::Sanitize(text), max_depth);
  if (!v.ok()) return errors::Wrap("error converting YAML to JSON", v.err());
  return v;
}

errors::Result<std::string> ToJSON(std::string_view text) {
  auto v = Decode(text);
  if (!v.ok()) return v.err();
  return json::Marshal(v.value());
}

}  // namespace kivo::yaml
