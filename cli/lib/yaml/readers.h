// libyaml's reader behind Decode, apart, so that tests and fuzzing can reach it without the
// JSON reader that Decode tries first. It takes text that is valid UTF-8.
#pragma once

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

}  // namespace kivo::yaml
