// JSON for kivo: nlohmann::json is the value type; this library adds the decoding and
// encoding rules that every part of kivo shares.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/errors/errors.h"

namespace kivo::json {

using Value = nlohmann::json;

// Parses one JSON document strictly (trailing text is an error). Every number becomes a
// double, as decoded JSON numbers are doubles throughout kivo.
errors::Result<Value> Parse(std::string_view text);

// Compact encoding: object members in ascending byte order of their keys, '<' '>' '&' as
// \u003c \u003e \u0026, U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
// Doubles are written in the shortest form that reads back to the same double.
std::string Marshal(const Value& value);

// The plain value text: <nil>, true/false, bare strings, integers in decimal, doubles in
// shortest round-trip digits (exponent form outside 1e-4 .. <1e21... see PlainDouble), lists
// as "[a b]", objects as "map[k:v ...]" with keys in ascending byte order.
std::string PlainText(const Value& value);

}  // namespace kivo::json
