// Strict decoding of JSON objects into records, shared by flag records and command
// descriptors: a key matches a field exactly, or else without regard to ASCII letter case;
// any other key and any value of the wrong JSON type is an error; null leaves a field as
// it is. Documents are parsed with their number literals intact, so that integer fields can
// refuse a fraction or an exponent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/json/document.h"
#include "lib/json/json.h"

namespace kivo::plugin::flag {

// A parsed document: members in document order, repeated keys kept in place (a later one
// decodes over an earlier one), integer and float literals told apart.
using Document = json::Document;

constexpr int kMaxDepth = json::kMaxDocumentDepth;

// Parses one JSON document (trailing text is an error), refusing nesting beyond kMaxDepth;
// bytes that are not valid UTF-8 read as U+FFFD.
errors::Result<Document> ParseDocument(std::string_view text);

// The value with every number as a double, as decoded JSON numbers are throughout kivo.
json::Value ToValue(const Document& doc);

// "null", "bool", "number", "string", "array" or "object".
const char* KindName(const Document& doc);

class ObjectFields {
 public:
  // Decodes a present, non-null value into the field.
  using Decoder = std::function<errors::Error(const Document& value)>;

  // typeName names the record in messages ("cannot unmarshal array into value of type Command").
  // Keys are literals: they are kept as views.
  explicit ObjectFields(std::string_view typeName) : typeName_(typeName) {}
  // Custom fields point into the object itself.
  ObjectFields(const ObjectFields&) = delete;
  ObjectFields& operator=(const ObjectFields&) = delete;

  ObjectFields& Text(std::string_view key, std::string& target);
  ObjectFields& Boolean(std::string_view key, bool& target);
  ObjectFields& TextList(std::string_view key, std::vector<std::string>& target);
  ObjectFields& TextMap(std::string_view key, std::map<std::string, std::string>& target);
  // Any JSON value; numbers become doubles.
  ObjectFields& Any(std::string_view key, json::Value& target);
  // A signed 64-bit integer literal: no fraction, no exponent.
  ObjectFields& Integer(std::string_view key, std::optional<std::int64_t>& target);
  ObjectFields& Custom(std::string_view key, Decoder decode);

  // Strict: unknown keys fail.
  errors::Error Decode(const Document& doc) const { return decode(doc, true); }
  // Unknown keys are skipped.
  errors::Error DecodeLenient(const Document& doc) const { return decode(doc, false); }

  // The message for a value of the wrong kind in the field key.
  static errors::Error WrongType(const Document& value, std::string_view key, std::string_view want);

 private:
  // Records are decoded by the thousand at start-up: the common kinds of field are a tag
  // and a target, not a closure each, and the fields are held in place, not on the heap.
  enum class Kind { kText, kBoolean, kTextList, kTextMap, kAny, kInteger, kCustom };
  // More than any record has (of fields, and of custom ones); adding one more throws
  // std::length_error.
  static constexpr std::size_t kMaxFields = 24;
  static constexpr std::size_t kMaxCustom = 4;

  // A custom field's target is its decoder in customs_.
  struct Field {
    std::string_view key;
    Kind kind;
    void* target;
  };
  ObjectFields& add(std::string_view key, Kind kind, void* target);
  errors::Error decode(const Document& doc, bool strict) const;
  static errors::Error decodeField(const Field& field, const Document& value);
  const Field* find(std::string_view key) const;

  std::string_view typeName_;
  std::array<Field, kMaxFields> fields_;
  std::size_t count_ = 0;
  std::array<Decoder, kMaxCustom> customs_;
  std::size_t customCount_ = 0;
};

}  // namespace kivo::plugin::flag
