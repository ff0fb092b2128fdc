// The YAML readers behind Decode, apart, so that tests and fuzzing can reach them without the
// JSON reader that Decode tries first, and set the block reader against libyaml. They take
// text that is valid UTF-8.
#pragma once

#include <string_view>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/json/document.h"
#include "lib/json/json.h"
#include "lib/yaml/event.h"

namespace kivo::yaml {

// Whether a text may hold more documents after the one that is read.
enum class Documents { kFirst, kOnlyOne };

// Which readers read a text: the block reader, and libyaml for whatever it does not take; or
// libyaml alone (to check the block reader against).
enum class Route { kBlocksFirst, kLibyamlOnly };

// The full reader: the events built into a value; with kOnlyOne a second document is an
// error. Failures read "yaml: " and the parser's message.
errors::Result<json::Value> ReadEvents(std::string_view text, Documents documents, Route route);

// The same, into the document that DecodeDocument gives, for a YAML text.
errors::Result<json::Document> ReadDocumentEvents(std::string_view text, int max_depth, Route route);

// The block reader: true, with the events that libyaml gives for the text's one document,
// for block mappings and sequences of scalars that each fill the rest of their line (plain,
// or quoted without escapes) and flow sequences of them on one line; false for anything else.
// The events point into the text.
bool ReadBlocks(std::string_view text, std::vector<Event>& events);

// DecodeText for either kind of text.
errors::Result<json::Value> DecodeText(std::string_view text, Documents documents);

}  // namespace kivo::yaml
