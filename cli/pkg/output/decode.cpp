#include "pkg/output/decode.h"

#include "lib/jq/parse.h"
#include "lib/yaml/yaml.h"

namespace kivo::output {

namespace {

// Decoded numbers are doubles, whichever reader decoded them.
void IntegersToDoubles(json::Value& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    value = json::Value(value.get<double>());
  } else if (value.is_structured()) {
    for (auto& child : value) IntegersToDoubles(child);
  }
}

}  // namespace

errors::Result<json::Value> DecodeOutput(std::string_view text) {
  // Most output is JSON: its strict reader is the fast path, YAML the general one.
  auto parsed = json::Parse(text);
  if (parsed.ok()) return parsed;
  auto decoded = yaml::DecodeWhole(text);
  if (!decoded.ok()) return decoded.err();
  IntegersToDoubles(decoded.value());
  return decoded;
}

errors::Result<jq::Jv> DecodeForQuery(std::string_view text) {
  auto direct = jq::ParseJSON(text);
  if (direct.ok()) return direct;
  auto decoded = DecodeOutput(text);
  if (!decoded.ok()) return decoded.err();
  return jq::ToJv(decoded.value());
}

}  // namespace kivo::output
