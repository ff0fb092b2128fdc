// Descriptor decoding: whatever the bytes, decoding is deterministic, every flag it keeps
// is a decodable record, and a decoded descriptor written back as JSON decodes to itself.
#include <string>
#include <vector>

#include "check.h"
#include "pkg/plugin/command.h"
#include "pkg/plugin/flag/decoder.h"
#include "pkg/plugin/flag/fields.h"

namespace {

using kivo::plugin::Command;
using kivo::plugin::flag::Document;
using kivo::plugin::flag::ParseDocument;

// The descriptor's fields as a descriptor document, its flags as the records they came from.
Document Encode(const Command& c) {
  // Fingerprint is built on this document, so a field left out here would escape both the
  // determinism check and the round-trip check.
  Document d = Document::object();
  d["use"] = c.Use;
  d["aliases"] = c.Aliases;
  d["suggestFor"] = c.SuggestFor;
  d["short"] = c.Short;
  d["long"] = c.Long;
  d["example"] = c.Example;
  d["validArgs"] = c.ValidArgs;
  d["deprecated"] = c.Deprecated;
  d["version"] = c.Version;
  d["hidden"] = c.Hidden;
  d["silenceErrors"] = c.SilenceErrors;
  d["silenceUsage"] = c.SilenceUsage;
  d["disableFlagParsing"] = c.DisableFlagParsing;
  d["run"] = c.Run;
  d["parent"] = c.Parent;
  d["flags"] = Document::array();
  for (std::size_t i = 0; i < c.Flags.size(); ++i) {
    const std::string raw = c.Flags[i];
    // The record is parsed again so that it is nested as JSON; pushing the raw text would write a
    // quoted string instead.
    auto record = ParseDocument(raw);
    FUZZ_CHECK(record.ok(), "a kept flag record is not JSON: " + raw);
    d["flags"].push_back(record.value());
  }
  // Set before the loop so that an empty map is still written as an object.
  d["env"] = Document::object();
  for (const auto& [k, v] : c.Env) d["env"][k] = v;
  d["isJSON"] = c.IsJSON;
  // The key is left out when there is no table, which keeps a missing table distinct from one with
  // empty fields.
  if (c.Table) d["table"] = Document{{"columns", c.Table->Columns}, {"filter", c.Table->Filter}};
  d["rawSTDIN"] = c.RawSTDIN;
  return d;
}

// Everything decoding produced, flags as their descriptions.
std::string Fingerprint(const Command& c) {
  // The document shows the flag records as kept, the appended lines what decoding made of them, so
  // a difference in either changes the text.
  std::string text = Encode(c).dump();
  for (const auto& f : c.DecodedFlags) text += "\n" + f->String();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  Command first;
  const kivo::errors::Error e = first.DecodeJSON(input);
  Command second;
  const kivo::errors::Error again = second.DecodeJSON(input);
  FUZZ_CHECK(kivo::errors::Text(e) == kivo::errors::Text(again), "decoding twice disagrees");
  // Rejecting the input is a valid end, as long as the error says something.
  if (e) {
    FUZZ_CHECK(!kivo::errors::Text(e).empty(), "a failure without a message");
    return 0;
  }
  FUZZ_CHECK(Fingerprint(first) == Fingerprint(second), "decoding twice disagrees");
  // Each kept record must have exactly one decoded counterpart.
  FUZZ_CHECK(first.DecodedFlags.size() == first.Flags.size(), "a flag record was not decoded");
  for (const auto& f : first.DecodedFlags) FUZZ_CHECK(f != nullptr, "a decoded flag is missing");
  (void)first.Validate();

  // The written form is judged against the first descriptor, not the input, whose spacing or key
  // order may differ without changing what was decoded.
  const std::string written = Encode(first).dump();
  Command reread;
  const kivo::errors::Error e2 = reread.DecodeJSON(written);
  FUZZ_CHECK(!e2, "the written descriptor does not decode: " + kivo::errors::Text(e2) + "\n" + written);
  FUZZ_CHECK(Fingerprint(reread) == Fingerprint(first), "the written descriptor decodes differently:\n" + written);
  return 0;
}
