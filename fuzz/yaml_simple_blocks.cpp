// The reader of simple blocks against the full YAML reader: whatever text the simple one
// takes, the full one takes too, and reads as the same value, kinds of numbers included.
#include "check.h"
#include "lib/json/utf8.h"
#include "lib/yaml/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  // Both readers are handed valid UTF-8 only.
  if (!kivo::json::utf8::Valid(input)) return 0;
  auto simple = kivo::yaml::ReadSimpleBlocks(input);
  if (!simple) return 0;
  auto full = kivo::yaml::ReadEvents(input);
  FUZZ_CHECK(full.ok(), "the full reader refuses what the simple one took: " + std::string(input));
  FUZZ_CHECK(simple->dump() == full.value().dump(),
             "the readers disagree: " + simple->dump() + " vs " + full.value().dump());
  return 0;
}
