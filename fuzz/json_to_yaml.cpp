// JSON to YAML: every text of one document that converts gives a YAML text that reads back
// as the same value, integers, NaN and the infinities included.
#include "check.h"
#include "lib/json/json.h"
#include "lib/yaml/readers.h"
#include "lib/yaml/yaml.h"
#include "same_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  // The conversion takes a text of one document only, a second one is an error.
  auto value = kivo::yaml::DecodeText(input, kivo::yaml::Documents::kOnlyOne);
  auto yaml = kivo::yaml::JSONToYAML(input);
  FUZZ_CHECK(value.ok() == yaml.ok(), "DecodeText and JSONToYAML disagree on whether the text reads");
  if (!value.ok()) return 0;
  FUZZ_CHECK(!yaml.value().empty() && yaml.value().back() == '\n', "YAML without its final newline");
  auto back = kivo::yaml::DecodeText(yaml.value());
  FUZZ_CHECK(back.ok(), "written YAML does not read: " + yaml.value());
  FUZZ_CHECK(SameValue(back.value(), value.value()), "written YAML reads back as another value:\n" + yaml.value());

  // Values that come from a strict JSON reader (every number a double) as well.
  auto parsed = kivo::json::Parse(input);
  if (!parsed.ok()) return 0;
  const std::string written = kivo::yaml::Encode(parsed.value());
  auto reread = kivo::yaml::DecodeText(written);
  FUZZ_CHECK(reread.ok(), "written YAML does not read: " + written);
  FUZZ_CHECK(SameValue(reread.value(), parsed.value()), "written YAML reads back as another value:\n" + written);
  return 0;
}
