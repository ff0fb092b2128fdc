/*
 * Parses JSON text and copies object members into typed targets through a small table of keys. A
 * caller binds each key to a variable, then decodes; every member is looked up in the table and
 * converted according to the kind stored with it. The table holds bare pointers, so the bound
 * variables must outlive the decoding. Decoding works in place, member by member, so after an
 * error the targets already filled keep their new values and the caller should discard the whole
 * record.
 */
#include "pkg/plugin/flag/fields.h"

#include <limits>
#include <span>
#include <stdexcept>

#include "lib/json/utf8.h"

namespace kivo::plugin::flag {

namespace {

// Folds only A to Z, independent of locale; other bytes must be equal. "TYPE" matches "type".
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

}  // namespace

// Text that is already valid UTF-8 is parsed without being copied first. Integers are kept as
// integers, so that 64-bit bounds can be read exactly.
errors::Result<Document> ParseDocument(std::string_view text) {
  if (json::utf8::Valid(text)) return json::ParseDocument<Document>(text, json::Numbers::kIntegersKept, kMaxDepth);
  return json::ParseDocument<Document>(json::utf8::Sanitize(text), json::Numbers::kIntegersKept, kMaxDepth);
}

// All numbers become doubles, so integers beyond 2^53 may be rounded: 9007199254740993 turns into
// 9007199254740992. Fields that need exact integers read the Document directly. The recursion goes
// as deep as the document, which ParseDocument limits to kMaxDepth.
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

// The target loses its type here, and decodeField casts it back by kind alone. The typed binders
// below keep the two in step; a mismatched pair would write through the wrong type. Too many
// fields is a mistake in the binding code, not in the input, hence an exception and not an error
// value.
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
  // The field stores the address of this slot, so the table has to stay in place from binding to
  // decoding.
  Decoder& slot = customs_[customCount_++];
  slot = std::move(decode);
  return add(key, Kind::kCustom, &slot);
}

namespace {

// A null element becomes an empty text, so ["a",null] gives "a" and "". The list is built aside
// and moved over at the end, leaving the target untouched if an element is of the wrong kind.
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

// Follows the list's rules: null values become empty texts, and the target is replaced only once
// every value has passed.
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
  // is_number_integer is also true for unsigned values, so those are set aside for the range test
  // below. Without that, 9223372036854775808 would be converted to a negative number.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    target = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    target = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  // Numbers that are fractional or too large are quoted in the message, such as 1.5; other kinds
  // are reported by kind only.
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

// Exact matches are tried over the whole table before case is ignored, so two keys differing only
// in case can both be bound and each still gets its own members.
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

// A null document succeeds and changes nothing. Members are applied in the object's order, so if
// "Name" and "name" both reach one field, the later one wins.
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
    // Null leaves the target at its earlier value, which keeps an optional bound empty. The test
    // comes after the lookup, so an unknown key is refused in strict mode even when its value is
    // null.
    if (value.is_null()) continue;
    if (auto e = decodeField(*field, value)) return e;
  }
  return {};
}

}  // namespace kivo::plugin::flag
