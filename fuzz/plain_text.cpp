// The plain value text: never empty for a value other than the empty string; scalars read
// as what they are (doubles back to the same double); lists and maps are made of their
// elements' texts.
//
// Input: a selector byte (even: the strict JSON reader, odd: the YAML reader, which also
// gives integers, NaN and the infinities), then the text.
#include <cmath>
#include <cstdlib>
#include <string>

#include "check.h"
#include "lib/json/json.h"
#include "lib/yaml/yaml.h"

namespace {

using kivo::json::PlainText;
using kivo::json::Value;

void CheckScalar(const Value& v, const std::string& text) {
  if (v.is_null()) FUZZ_CHECK(text == "<nil>", "null as " + text);
  if (v.is_boolean()) FUZZ_CHECK(text == (v.get<bool>() ? "true" : "false"), "a boolean as " + text);
  if (v.is_string()) FUZZ_CHECK(text == v.get<std::string>(), "a string as " + text);
  if (v.is_number_unsigned()) {
    FUZZ_CHECK(text == std::to_string(v.get<std::uint64_t>()), "an integer as " + text);
  } else if (v.is_number_integer()) {
    FUZZ_CHECK(text == std::to_string(v.get<std::int64_t>()), "an integer as " + text);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d)) {
      FUZZ_CHECK(text == "NaN", "NaN as " + text);
    } else if (std::isinf(d)) {
      FUZZ_CHECK(text == (d > 0 ? "+Inf" : "-Inf"), "an infinity as " + text);
    } else {
      char* end = nullptr;
      const double back = std::strtod(text.c_str(), &end);
      FUZZ_CHECK(end == text.c_str() + text.size() && back == d && std::signbit(back) == std::signbit(d),
                 "a double as " + text);
    }
  }
}

void Check(const Value& v) {
  const std::string text = PlainText(v);
  FUZZ_CHECK(!text.empty() || (v.is_string() && v.get<std::string>().empty()), "empty text for " + v.dump());
  if (!v.is_array() && !v.is_object()) return CheckScalar(v, text);
  std::string want = v.is_array() ? "[" : "map[";
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) want += ' ';
    first = false;
    if (v.is_object()) want += it.key() + ":";
    want += PlainText(it.value());
    Check(it.value());
  }
  FUZZ_CHECK(text == want + "]", "a container as " + text + " instead of " + want + "]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text = AsText(data + 1, size - 1);
  auto value = data[0] % 2 == 0 ? kivo::json::Parse(text) : kivo::yaml::Decode(text);
  if (value.ok()) Check(value.value());
  return 0;
}
