// Splitting a descriptor file into documents: the pieces of a YAML file put back together
// with the separator give the file, none holds a separator, and a ".json" file is one piece.
#include <string>

#include "check.h"
#include "pkg/plugin/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(AsText(data, size));
  const auto pieces = kivo::plugin::splitDocuments("d.yaml", content);
  FUZZ_CHECK(!pieces.empty(), "no document at all");
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    FUZZ_CHECK(pieces[i].find("\n---\n") == std::string::npos, "a piece holds a separator");
    if (i > 0) joined += "\n---\n";
    joined += pieces[i];
  }
  FUZZ_CHECK(joined == content, "the pieces do not give the file back");
  const auto whole = kivo::plugin::splitDocuments("d.json", content);
  FUZZ_CHECK(whole.size() == 1 && whole[0] == content, "a JSON file was split");
  return 0;
}
