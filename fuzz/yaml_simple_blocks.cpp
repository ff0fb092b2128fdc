// The readers of simple blocks against the full YAML reader: whatever text the simple one
// takes, the full one takes too and reads as the same value, kinds of numbers included; and
// the descriptor files' reader gives the document that the full reader's value converts to.
#include "check.h"
#include "lib/json/utf8.h"
#include "lib/yaml/readers.h"
#include "lib/yaml/yaml.h"
#include "pkg/plugin/yaml_document.h"

namespace {

using kivo::plugin::flag::Document;

// Same text and the same kind of value at every node.
bool SameDocument(const Document& a, const Document& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array() || a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
      if (a.is_object() && it.key() != jt.key()) return false;
      if (!SameDocument(it.value(), jt.value())) return false;
    }
    return true;
  }
  return a.dump() == b.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  // The readers are handed valid UTF-8 only.
  if (!kivo::json::utf8::Valid(input)) return 0;
  auto simple = kivo::yaml::ReadSimpleBlocks(input);
  auto document = kivo::plugin::SimpleDescriptorDocument(input);
  FUZZ_CHECK(simple || !document, "the descriptor reader took what the simple reader did not");
  if (!simple) return 0;
  auto full = kivo::yaml::ReadEvents(input);
  FUZZ_CHECK(full.ok(), "the full reader refuses what the simple one took: " + std::string(input));
  FUZZ_CHECK(simple->dump() == full.value().dump(),
             "the readers disagree: " + simple->dump() + " vs " + full.value().dump());
  if (!document) return 0;
  auto converted = kivo::plugin::flag::FromValue(kivo::yaml::Decode(input).value());
  FUZZ_CHECK(converted.ok(), "the value of a simple descriptor does not convert");
  FUZZ_CHECK(SameDocument(*document, converted.value()),
             "the descriptor reader disagrees: " + document->dump() + " vs " + converted.value().dump());
  return 0;
}
