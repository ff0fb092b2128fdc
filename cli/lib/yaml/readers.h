// The two readers behind Decode, apart, so that tests and fuzzing can hold one against the
// other. Both take text that is valid UTF-8.
#pragma once

#include <optional>
#include <string_view>

#include "lib/errors/errors.h"
#include "lib/json/json.h"

namespace kivo::yaml {

// Whether a text may hold more documents after the one that is read.
enum class Documents { kFirst, kOnlyOne };

// The full reader: libyaml's events built into a value; with kOnlyOne a second document is
// an error. Failures read "yaml: " and the parser's message.
errors::Result<json::Value> ReadEvents(std::string_view text, Documents documents = Documents::kFirst);

// DecodeText for either kind of text.
errors::Result<json::Value> DecodeText(std::string_view text, Documents documents);

// The shape most descriptor files have, read without libyaml: block mappings and sequences
// whose scalars each stand on one line, plain or quoted without escapes, flow lists of such
// scalars, and whole-line comments. Nothing when the text has anything else, or anything this
// reader is not sure of; what it gives is what ReadEvents gives for the same text.
std::optional<json::Value> ReadSimpleBlocks(std::string_view text);

}  // namespace kivo::yaml
