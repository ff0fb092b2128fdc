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
// double, as decoded JSON numbers are doubles throughout kivo ("-0" without a fraction
// reads as 0, "-0.0" as negative zero). Bytes that are not valid
// UTF-8 read as U+FFFD. Nesting deeper than kMaxDepth is refused, so that code walking the
// value recursively stays within its stack.
errors::Result<Value> Parse(std::string_view text);
inline constexpr int kMaxDepth = 10000;

// Compact encoding: object members in ascending byte order of their keys, '<' '>' '&' as
// \u003c \u003e \u0026, U+2028 and U+2029 escaped, each byte that is not part of valid UTF-8
// as \ufffd; newline, carriage return and tab as \n \r \t, other control bytes as \u00xx.
// Doubles in the shortest form that reads back to the same double: positional for
// magnitudes in [1e-6, 1e21), otherwise exponent form (1e+21, 1e-7). NaN and the infinities
// have no JSON form and are written as null.
std::string Marshal(const Value& value);

// The plain value text: <nil>, true/false, bare strings, integers in decimal, doubles in
// shortest round-trip digits (positional when the decimal exponent is within -4..5, else
// exponent form with at least two exponent digits: 1e+06, 1.5e-05; NaN, +Inf, -Inf), lists
// as "[a b]", objects as "map[k:v ...]" with keys in ascending byte order.
std::string PlainText(const Value& value);

}  // namespace kivo::json
