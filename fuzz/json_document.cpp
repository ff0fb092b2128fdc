// The two kinds of JSON document one reader builds: the ordered one of descriptors (members
// in text order, repeated keys kept) and the value kivo's other decoders take (a repeated key
// keeps its last value). Both take the same texts, with the same messages, and hold the same
// content once the ordered one keeps the last of each key.
#include <map>

#include "check.h"
#include "lib/json/document.h"
#include "lib/json/utf8.h"

namespace {

using kivo::json::Document;
using kivo::json::Value;

// The ordered document as a value: the last of a repeated key wins, numbers keep their kind.
Value AsValue(const Document& d) {
  if (d.is_array()) {
    Value out = Value::array();
    for (const auto& e : d) out.push_back(AsValue(e));
    return out;
  }
  if (d.is_object()) {
    Value out = Value::object();
    for (const auto& [k, v] : d.get_ref<const Document::object_t&>()) out[k] = AsValue(v);
    return out;
  }
  if (d.is_number_unsigned()) return d.get<std::uint64_t>();
  if (d.is_number_integer()) return d.get<std::int64_t>();
  if (d.is_number_float()) return d.get<double>();
  if (d.is_string()) return d.get<std::string>();
  if (d.is_boolean()) return d.get<bool>();
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  if (!kivo::json::utf8::Valid(input)) return 0;  // both are handed valid UTF-8 only
  constexpr int kDepth = 64;
  auto ordered = kivo::json::ParseDocument<Document>(input, kivo::json::Numbers::kIntegersKept, kDepth);
  auto value = kivo::json::ParseDocument<Value>(input, kivo::json::Numbers::kIntegersKept, kDepth);
  FUZZ_CHECK(ordered.ok() == value.ok(), "the readers disagree on whether the text reads");
  if (!ordered.ok()) {
    FUZZ_CHECK(ordered.err().Message() == value.err().Message(), "the readers give different messages");
    return 0;
  }
  FUZZ_CHECK(AsValue(ordered.value()).dump() == value.value().dump(), "the readers give different content");
  return 0;
}
