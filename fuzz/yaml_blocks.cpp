// The block reader against libyaml: wherever the block reader takes a text, reading it that
// way must give what libyaml alone gives, value for value and error for error (the nesting
// limits name the line where a collection starts).
#include <vector>

#include "check.h"
#include "lib/json/utf8.h"
#include "lib/yaml/readers.h"

namespace {

using kivo::yaml::Route;

template <class Result>
std::string Outcome(const Result& r) {
  return r.ok() ? r.value().dump() : "error: " + r.err().Message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = kivo::json::utf8::Sanitize(AsText(data, size));
  std::vector<kivo::yaml::Event> events;
  if (!kivo::yaml::ReadBlocks(text, events)) return 0;
  for (const int depth : {1000, 3, 1}) {
    const std::string blocks = Outcome(kivo::yaml::ReadDocumentEvents(text, depth, Route::kBlocksFirst));
    const std::string libyaml = Outcome(kivo::yaml::ReadDocumentEvents(text, depth, Route::kLibyamlOnly));
    FUZZ_CHECK(blocks == libyaml, "documents differ: " + blocks + " vs " + libyaml + " for:\n" + text);
  }
  for (const auto documents : {kivo::yaml::Documents::kFirst, kivo::yaml::Documents::kOnlyOne}) {
    const std::string blocks = Outcome(kivo::yaml::ReadEvents(text, documents, Route::kBlocksFirst));
    const std::string libyaml = Outcome(kivo::yaml::ReadEvents(text, documents, Route::kLibyamlOnly));
    FUZZ_CHECK(blocks == libyaml, "values differ: " + blocks + " vs " + libyaml + " for:\n" + text);
  }
  return 0;
}
