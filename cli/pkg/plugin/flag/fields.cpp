#include "pkg/plugin/flag/fields.h"

#include <limits>

#include "lib/json/utf8.h"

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
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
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
    if (json::utf8::Valid(text)) return Document::parse(text.begin(), text.end());
    const std::string sanitized = json::utf8::Sanitize(text);
    return Document::parse(sanitized.begin(), sanitized.end());
  } catch (const std::exception& e) {
    return errors::New(parserText(e.what()));
  }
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
      for (const auto& [k, v] : doc.items()) out[k] = ToValue(v);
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

ObjectFields& ObjectFields::Text(std::string key, std::string& target) {
  std::string k = key;
  return Custom(std::move(key), [&target, k](const Document& v) -> errors::Error {
    if (!v.is_string()) return WrongType(v, k, "string");
    target = v.get<std::string>();
    return {};
  });
}

ObjectFields& ObjectFields::Boolean(std::string key, bool& target) {
  std::string k = key;
  return Custom(std::move(key), [&target, k](const Document& v) -> errors::Error {
    if (!v.is_boolean()) return WrongType(v, k, "bool");
    target = v.get<bool>();
    return {};
  });
}

ObjectFields& ObjectFields::TextList(std::string key, std::vector<std::string>& target) {
  std::string k = key;
  return Custom(std::move(key), [&target, k](const Document& v) -> errors::Error {
    if (!v.is_array()) return WrongType(v, k, "[]string");
    std::vector<std::string> list;
    for (const auto& e : v) {
      if (e.is_null()) {
        list.emplace_back();
      } else if (e.is_string()) {
        list.push_back(e.get<std::string>());
      } else {
        return WrongType(e, k, "string");
      }
    }
    target = std::move(list);
    return {};
  });
}

ObjectFields& ObjectFields::TextMap(std::string key, std::map<std::string, std::string>& target) {
  std::string k = key;
  return Custom(std::move(key), [&target, k](const Document& v) -> errors::Error {
    if (!v.is_object()) return WrongType(v, k, "map[string]string");
    std::map<std::string, std::string> map;
    for (const auto& [name, value] : v.items()) {
      if (value.is_null()) {
        map[name] = "";
      } else if (value.is_string()) {
        map[name] = value.get<std::string>();
      } else {
        return WrongType(value, k, "string");
      }
    }
    target = std::move(map);
    return {};
  });
}

ObjectFields& ObjectFields::Any(std::string key, json::Value& target) {
  return Custom(std::move(key), [&target](const Document& v) -> errors::Error {
    target = ToValue(v);
    return {};
  });
}

ObjectFields& ObjectFields::Integer(std::string key, std::optional<std::int64_t>& target) {
  std::string k = key;
  return Custom(std::move(key), [&target, k](const Document& v) -> errors::Error {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      target = v.get<std::int64_t>();
      return {};
    }
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      target = static_cast<std::int64_t>(v.get<std::uint64_t>());
      return {};
    }
    if (v.is_number()) {
      return errors::New("cannot unmarshal number " + v.dump() + " into field \"" + k + "\" of type int64");
    }
    return WrongType(v, k, "int64");
  });
}

ObjectFields& ObjectFields::Custom(std::string key, Decoder decode) {
  fields_.push_back({std::move(key), std::move(decode)});
  return *this;
}

const ObjectFields::Field* ObjectFields::find(std::string_view key) const {
  for (const auto& f : fields_) {
    if (f.key == key) return &f;
  }
  for (const auto& f : fields_) {
    if (equalFoldASCII(f.key, key)) return &f;
  }
  return nullptr;
}

errors::Error ObjectFields::decode(const Document& doc, bool strict) const {
  if (doc.is_null()) return {};
  if (!doc.is_object()) {
    return errors::New("cannot unmarshal " + std::string(KindName(doc)) + " into value of type " + typeName_);
  }
  for (const auto& [key, value] : doc.items()) {
    const Field* field = find(key);
    if (field == nullptr) {
      if (strict) return errors::New("unknown field \"" + key + "\"");
      continue;
    }
    if (value.is_null()) continue;
    if (auto e = field->decode(value)) return e;
  }
  return {};
}

}  // namespace kivo::plugin::flag
