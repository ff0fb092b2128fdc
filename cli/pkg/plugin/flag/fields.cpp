#include "pkg/plugin/flag/fields.h"

#include <limits>
#include <span>
#include <stdexcept>

#include "lib/json/utf8.h"
#include "pkg/plugin/flag/quick_reader.h"

namespace kivo::plugin::flag {

namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The deepest nesting of arrays and objects, counted outside strings.
int nestingDepth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  StructureScanner scanner;
  for (char c : text) {
    if (!scanner.Outside(c)) continue;
    if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string parserText(const char* what) {
  std::string text(what);
  if (!text.empty() && text[0] == '[') {
    auto close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

}  // namespace

errors::Result<Document> ParseDocument(std::string_view text) {
  if (nestingDepth(text, kMaxDepth) > kMaxDepth) return errors::New("exceeded max depth");
  try {
    if (json::utf8::Valid(text)) {
      if (auto quick = QuickRead(text)) return std::move(*quick);
      return Document::parse(text.begin(), text.end());
    }
    const std::string sanitized = json::utf8::Sanitize(text);
    if (auto quick = QuickRead(sanitized)) return std::move(*quick);
    return Document::parse(sanitized.begin(), sanitized.end());
  } catch (const std::exception& e) {
    return errors::New(parserText(e.what()));
  }
}

namespace {

// The number as its shortest text reads: integral doubles may read as integers.
Document numberFromText(const json::Value& number) {
  return Document::parse(json::Marshal(number));
}

// depth: the arrays and objects around the value.
errors::Error fromValue(const json::Value& v, Document& out, int depth) {
  switch (v.type()) {
    case json::Value::value_t::boolean: out = v.get<bool>(); return {};
    case json::Value::value_t::number_integer: {
      const std::int64_t i = v.get<std::int64_t>();
      if (i >= 0) {
        out = static_cast<std::uint64_t>(i);
      } else {
        out = i;
      }
      return {};
    }
    case json::Value::value_t::number_unsigned: out = v.get<std::uint64_t>(); return {};
    case json::Value::value_t::number_float: out = numberFromText(v); return {};
    case json::Value::value_t::string: out = v.get_ref<const std::string&>(); return {};
    case json::Value::value_t::array: {
      if (depth + 1 > kMaxDepth) return errors::New("exceeded max depth");
      out = Document::array();
      auto& list = out.get_ref<Document::array_t&>();
      list.reserve(v.size());
      for (const auto& e : v) {
        list.emplace_back();
        if (auto err = fromValue(e, list.back(), depth + 1)) return err;
      }
      return {};
    }
    case json::Value::value_t::object: {
      if (depth + 1 > kMaxDepth) return errors::New("exceeded max depth");
      out = Document::object();
      auto& members = out.get_ref<Document::object_t&>();
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) {
        members.emplace_back(it.key(), nullptr);
        if (auto err = fromValue(it.value(), members.back().second, depth + 1)) return err;
      }
      return {};
    }
    default: out = nullptr; return {};
  }
}

}  // namespace

errors::Result<Document> FromValue(const json::Value& value) {
  Document doc;
  if (auto e = fromValue(value, doc, 0)) return e;
  return doc;
}

json::Value ToValue(const Document& doc) {
  switch (doc.type()) {
    case Document::value_t::null:
    case Document::value_t::discarded:
      return nullptr;
    case Document::value_t::boolean:
      return doc.get<bool>();
    case Document::value_t::number_integer:
    case Document::value_t::number_unsigned:
    case Document::value_t::number_float:
      return doc.get<double>();
    case Document::value_t::string:
      return doc.get<std::string>();
    case Document::value_t::array: {
      json::Value out = json::Value::array();
      for (const auto& e : doc) out.push_back(ToValue(e));
      return out;
    }
    case Document::value_t::object: {
      json::Value out = json::Value::object();
      for (const auto& [k, v] : doc.get_ref<const Document::object_t&>()) out[k] = ToValue(v);
      return out;
    }
    case Document::value_t::binary:
      break;
  }
  return nullptr;
}

const char* KindName(const Document& doc) {
  switch (doc.type()) {
    case Document::value_t::boolean:
      return "bool";
    case Document::value_t::number_integer:
    case Document::value_t::number_unsigned:
    case Document::value_t::number_float:
      return "number";
    case Document::value_t::string:
      return "string";
    case Document::value_t::array:
      return "array";
    case Document::value_t::object:
      return "object";
    default:
      return "null";
  }
}

errors::Error ObjectFields::WrongType(const Document& value, std::string_view key, std::string_view want) {
  return errors::New("cannot unmarshal " + std::string(KindName(value)) + " into field \"" +
                     std::string(key) + "\" of type " + std::string(want));
}

ObjectFields& ObjectFields::add(std::string_view key, Kind kind, void* target) {
  if (count_ == kMaxFields) throw std::length_error("a record of more than " + std::to_string(kMaxFields) + " fields");
  Field& field = fields_[count_++];
  field.key = key;
  field.kind = kind;
  field.target = target;
  return *this;
}

ObjectFields& ObjectFields::Text(std::string_view key, std::string& target) { return add(key, Kind::kText, &target); }

ObjectFields& ObjectFields::Boolean(std::string_view key, bool& target) { return add(key, Kind::kBoolean, &target); }

ObjectFields& ObjectFields::TextList(std::string_view key, std::vector<std::string>& target) {
  return add(key, Kind::kTextList, &target);
}

ObjectFields& ObjectFields::TextMap(std::string_view key, std::map<std::string, std::string>& target) {
  return add(key, Kind::kTextMap, &target);
}

ObjectFields& ObjectFields::Any(std::string_view key, json::Value& target) { return add(key, Kind::kAny, &target); }

ObjectFields& ObjectFields::Integer(std::string_view key, std::optional<std::int64_t>& target) {
  return add(key, Kind::kInteger, &target);
}

ObjectFields& ObjectFields::Custom(std::string_view key, Decoder decode) {
  if (customCount_ == kMaxCustom) {
    throw std::length_error("a record of more than " + std::to_string(kMaxCustom) + " custom fields");
  }
  Decoder& slot = customs_[customCount_++];
  slot = std::move(decode);
  return add(key, Kind::kCustom, &slot);
}

namespace {

errors::Error decodeTextList(const Document& v, std::string_view k, std::vector<std::string>& target) {
  if (!v.is_array()) return ObjectFields::WrongType(v, k, "[]string");
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& e : v) {
    if (e.is_null()) {
      list.emplace_back();
    } else if (e.is_string()) {
      list.push_back(e.get<std::string>());
    } else {
      return ObjectFields::WrongType(e, k, "string");
    }
  }
  target = std::move(list);
  return {};
}

errors::Error decodeTextMap(const Document& v, std::string_view k, std::map<std::string, std::string>& target) {
  if (!v.is_object()) return ObjectFields::WrongType(v, k, "map[string]string");
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : v.get_ref<const Document::object_t&>()) {
    if (value.is_null()) {
      map[name] = "";
    } else if (value.is_string()) {
      map[name] = value.get<std::string>();
    } else {
      return ObjectFields::WrongType(value, k, "string");
    }
  }
  target = std::move(map);
  return {};
}

errors::Error decodeInteger(const Document& v, std::string_view k, std::optional<std::int64_t>& target) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    target = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    target = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  if (v.is_number()) {
    return errors::New("cannot unmarshal number " + v.dump() + " into field \"" + std::string(k) + "\" of type int64");
  }
  return ObjectFields::WrongType(v, k, "int64");
}

}  // namespace

errors::Error ObjectFields::decodeField(const Field& field, const Document& v) {
  const std::string_view k = field.key;
  switch (field.kind) {
    case Kind::kText:
      if (!v.is_string()) return WrongType(v, k, "string");
      *static_cast<std::string*>(field.target) = v.get_ref<const std::string&>();
      return {};
    case Kind::kBoolean:
      if (!v.is_boolean()) return WrongType(v, k, "bool");
      *static_cast<bool*>(field.target) = v.get<bool>();
      return {};
    case Kind::kTextList: return decodeTextList(v, k, *static_cast<std::vector<std::string>*>(field.target));
    case Kind::kTextMap: return decodeTextMap(v, k, *static_cast<std::map<std::string, std::string>*>(field.target));
    case Kind::kAny:
      *static_cast<json::Value*>(field.target) = ToValue(v);
      return {};
    case Kind::kInteger: return decodeInteger(v, k, *static_cast<std::optional<std::int64_t>*>(field.target));
    case Kind::kCustom: return (*static_cast<const Decoder*>(field.target))(v);
  }
  return {};
}

const ObjectFields::Field* ObjectFields::find(std::string_view key) const {
  const auto fields = std::span(fields_).first(count_);
  for (const auto& f : fields) {
    if (f.key == key) return &f;
  }
  for (const auto& f : fields) {
    if (equalFoldASCII(f.key, key)) return &f;
  }
  return nullptr;
}

errors::Error ObjectFields::decode(const Document& doc, bool strict) const {
  if (doc.is_null()) return {};
  if (!doc.is_object()) {
    return errors::New("cannot unmarshal " + std::string(KindName(doc)) + " into value of type " +
                       std::string(typeName_));
  }
  // The members themselves: items() makes a text for each one it passes.
  for (const auto& [key, value] : doc.get_ref<const Document::object_t&>()) {
    const Field* field = find(key);
    if (field == nullptr) {
      if (strict) return errors::New("unknown field \"" + key + "\"");
      continue;
    }
    if (value.is_null()) continue;
    if (auto e = decodeField(*field, value)) return e;
  }
  return {};
}

}  // namespace kivo::plugin::flag
