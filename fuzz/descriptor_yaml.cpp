// The descriptor files' reader against the route it stands for: reading a YAML document
// straight into the descriptor document must give exactly what writing the YAML value as
// JSON text and parsing that text gives (member order, repeated keys, kinds of numbers), and
// fail where that route fails. A JSON text gives its own value, literals as written, with
// its members in key order and the last of a repeated key kept.
#include "check.h"
#include "lib/json/document.h"
#include "lib/json/utf8.h"
#include "lib/yaml/yaml.h"

namespace {

using kivo::json::Document;
constexpr int kDepth = 1000;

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

// Members in strictly ascending key order at every level.
bool KeysInOrder(const Document& d) {
  if (d.is_array()) {
    for (const auto& e : d) {
      if (!KeysInOrder(e)) return false;
    }
  }
  if (!d.is_object()) return true;
  const std::string* last = nullptr;
  for (const auto& [k, v] : d.get_ref<const Document::object_t&>()) {
    if (last != nullptr && !(*last < k)) return false;
    if (!KeysInOrder(v)) return false;
    last = &k;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  auto direct = kivo::yaml::DecodeDocument(input, kDepth);
  const std::string valid = kivo::json::utf8::Sanitize(input);
  if (auto asJSON = kivo::json::ParseDocument<kivo::json::Value>(valid, kivo::json::Numbers::kIntegersKept, kDepth);
      asJSON.ok()) {
    FUZZ_CHECK(direct.ok(), "a JSON text was refused: " + direct.err().Message());
    FUZZ_CHECK(KeysInOrder(direct.value()), "members out of key order: " + direct.value().dump());
    FUZZ_CHECK(kivo::json::Value(direct.value()).dump() == asJSON.value().dump(),
               "a JSON text reads as another value: " + direct.value().dump());
    return 0;
  }
  auto text = kivo::yaml::ToJSON(input);
  if (!text.ok()) {
    // The value reader allows deeper nesting; below the document's limit both refuse.
    FUZZ_CHECK(!direct.ok(), "the document reader took what the value reader refused: " + std::string(input));
    return 0;
  }
  auto parsed = kivo::json::ParseDocument<Document>(text.value(), kivo::json::Numbers::kIntegersKept, kDepth);
  FUZZ_CHECK(parsed.ok() == direct.ok(), "the routes disagree on whether the text reads: " + text.value());
  if (!direct.ok()) return 0;
  FUZZ_CHECK(SameDocument(direct.value(), parsed.value()),
             "the routes disagree: " + direct.value().dump() + " vs " + parsed.value().dump());
  return 0;
}
