// YAML to JSON: every document that converts gives a JSON text that reads back as the value
// the YAML denoted (NaN and the infinities, which JSON cannot write, as null).
#include <cmath>

#include "check.h"
#include "lib/json/json.h"
#include "lib/yaml/yaml.h"
#include "same_value.h"

namespace {

using kivo::json::Value;

// The value as JSON text can hold it.
Value Representable(const Value& v) {
  if (v.is_number_float() && !std::isfinite(v.get<double>())) return nullptr;
  if (v.is_array()) {
    Value out = Value::array();
    for (const Value& e : v) out.push_back(Representable(e));
    return out;
  }
  if (v.is_object()) {
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = Representable(it.value());
    return out;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  auto value = kivo::yaml::Decode(input);
  auto text = kivo::yaml::ToJSON(input);
  FUZZ_CHECK(value.ok() == text.ok(), "Decode and ToJSON disagree on whether the text reads");
  if (!value.ok()) return 0;
  auto back = kivo::json::Parse(text.value());
  FUZZ_CHECK(back.ok(), "converted JSON does not parse: " + text.value());
  FUZZ_CHECK(SameValue(back.value(), Representable(value.value())),
             "converted JSON reads back as another value: " + text.value());
  // JSON text is YAML too: the converted text must denote the same value to the YAML reader.
  auto reread = kivo::yaml::Decode(text.value());
  FUZZ_CHECK(reread.ok(), "converted JSON is refused by the YAML reader: " + text.value());
  FUZZ_CHECK(SameValue(reread.value(), back.value()), "the YAML reader reads converted JSON differently: " + text.value());
  return 0;
}
