// YAML for kivo: YAML 1.1 documents read as JSON values, and JSON values written as YAML.
#pragma once

#include <string>
#include <string_view>

#include "lib/errors/errors.h"
#include "lib/json/document.h"
#include "lib/json/json.h"

namespace kivo::yaml {

// Reads the first document of a YAML text (or a JSON text) as a JSON value. Plain scalars
// keep their YAML 1.1 type (see ResolvePlain); quoted and block scalars are strings; merge
// keys are applied; aliases are expanded; a repeated key keeps its last value; scalar keys
// of other types become their source text (a null key becomes "null"). Integers are JSON
// integers, floats are doubles. .inf and .nan are refused: JSON has no such numbers, and
// null or a string in their place would change the value unseen. An empty text is null.
// Bytes that are not valid UTF-8 read as U+FFFD. Failures read "error converting YAML to
// JSON: " and the reader's message.
errors::Result<json::Value> Decode(std::string_view text);

// Decode of a text that must be one value: a second document (or a second JSON text) is an
// error instead of being left unread.
errors::Result<json::Value> DecodeWhole(std::string_view text);

// Reads as Decode does, without that context in failure messages, and keeps .inf and .nan as
// infinite and NaN doubles (for writing YAML again).
errors::Result<json::Value> DecodeText(std::string_view text);

// Decode, as the document that the compact JSON text of the value reads as: members in key
// order, the last of a repeated key kept, numbers that YAML typed as their JSON text reads
// (2.0 as the integer 2). A JSON text keeps its number literals as written (2.0 stays a
// fraction). Nesting deeper than max_depth is refused.
errors::Result<json::Document> DecodeDocument(std::string_view text, int max_depth);

// Decode, then the compact JSON text of the value.
errors::Result<std::string> ToJSON(std::string_view text);

// The YAML text of a value: block style, two-space indentation, keys in ascending byte
// order, sequence items at the indentation of the key that holds them, strings quoted
// only where a bare one would read back as something else, multi-line strings as literal
// blocks. Ends with a newline.
std::string Encode(const json::Value& value);

// Reads a JSON (or YAML) text as DecodeWhole does and writes it with Encode; an empty text gives
// "null\n". Failures read "error converting JSON to YAML: " and the reader's message.
errors::Result<std::string> JSONToYAML(std::string_view text);

// The YAML 1.1 types a plain (unquoted, untagged) scalar may have.
enum class PlainType { kNull, kBool, kInt, kFloat, kTimestamp, kMerge, kValue, kStr };

// The type of a plain scalar of this text: the one table of YAML 1.1 types that reading and
// writing share. The writer quotes every string whose text is not kStr.
PlainType ClassifyPlain(std::string_view text);

// The value that a plain scalar of this text denotes under YAML 1.1 typing: null, a boolean,
// an integer (bases 2, 8, 10, 16 and 60, '_' separators; beyond 64 bits a double), a float
// (base 10 with a point and an optional signed exponent, base 60, .inf and .nan), or else the
// string itself. Timestamps, merge ("<<") and value ("=") keys, and texts that the table types
// but that have no value as a number ("0x_", "1.2.3", "1.0e+400") are strings.
json::Value ResolvePlain(std::string_view text);

// True for a plain scalar that ResolvePlain certainly gives as a string, found without making
// the value; false says nothing.
bool PlainIsText(std::string_view text);

// True for the plain scalars that are null ("", "~", "null", "Null", "NULL"): ClassifyPlain's
// kNull, found without trying the other types.
bool PlainIsNull(std::string_view text);

// True for the plain scalars that are infinite or NaN floats (.inf, -.Inf, .nan...).
bool PlainIsNonFinite(std::string_view text);

}  // namespace kivo::yaml
