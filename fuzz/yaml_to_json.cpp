// YAML to JSON: every document that converts gives a JSON text that reads back as the value
// the YAML denoted; a document with a number JSON cannot hold (.inf, .nan) does not convert.
#include <cmath>

#include "check.h"
#include "lib/json/json.h"
#include "lib/yaml/yaml.h"
#include "same_value.h"

namespace {

bool AllFinite(const kivo::json::Value& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (!v.is_structured()) return true;
  for (const auto& child : v) {
    if (!AllFinite(child)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  auto value = kivo::yaml::Decode(input);
  auto text = kivo::yaml::ToJSON(input);
  FUZZ_CHECK(value.ok() == text.ok(), "Decode and ToJSON disagree on whether the text reads");
  auto kept = kivo::yaml::DecodeText(input);
  FUZZ_CHECK(value.ok() == (kept.ok() && AllFinite(kept.value())),
             "Decode refuses other texts than those with no JSON form");
  if (!value.ok()) return 0;
  auto back = kivo::json::Parse(text.value());
  FUZZ_CHECK(back.ok(), "converted JSON does not parse: " + text.value());
  FUZZ_CHECK(SameValue(back.value(), value.value()), "converted JSON reads back as another value: " + text.value());
  // JSON text is YAML too: the converted text must denote the same value to the YAML reader.
  auto reread = kivo::yaml::Decode(text.value());
  FUZZ_CHECK(reread.ok(), "converted JSON is refused by the YAML reader: " + text.value());
  FUZZ_CHECK(SameValue(reread.value(), back.value()), "the YAML reader reads converted JSON differently: " + text.value());
  return 0;
}
