// YAML for kivo: YAML 1.1 documents read as JSON values, and JSON values written as YAML.
#pragma once

#include <string>
#include <string_view>

#include "lib/errors/errors.h"
#include "lib/json/json.h"

namespace kivo::yaml {

// Reads the first document of a YAML text (or a JSON text) as a JSON value. Plain scalars
// keep their YAML 1.1 type (see ResolvePlain); quoted and block scalars are strings; merge
// keys are applied; aliases are expanded; a repeated key keeps its last value; scalar keys
// of other types become their source text (a null key becomes "null"). Integers are JSON
// integers, floats are doubles (.inf and .nan stay infinite / NaN doubles, which JSON text
// writes as null). An empty text is null. Bytes that are not valid UTF-8 read as U+FFFD.
// Failures read "error converting YAML to JSON: " and the reader's message.
errors::Result<json::Value> Decode(std::string_view text);

// Decode of a text that must be one value: a second document (or a second JSON text) is an
// error instead of being left unread.
errors::Result<json::Value> DecodeWhole(std::string_view text);

// Decode without that context in failure messages, for callers that add their own.
errors::Result<json::Value> DecodeText(std::string_view text);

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

// The value that a plain (unquoted, untagged) scalar of this text denotes under YAML 1.1
// typing: null, a boolean, an integer, a float, or else the string itself.
json::Value ResolvePlain(std::string_view text);

// True for a plain scalar that ResolvePlain certainly gives as a string, found without making
// the value; false says nothing.
bool PlainIsText(std::string_view text);

}  // namespace kivo::yaml
