// Reading a command's captured output back into a value.
#pragma once

#include <string_view>

#include "lib/errors/errors.h"
#include "lib/jq/value.h"
#include "lib/json/json.h"

namespace kivo::output {

// Decodes the whole text as JSON or YAML into one value; an empty text (or one of blanks
// only) is null.
errors::Result<json::Value> DecodeOutput(std::string_view text);

// The same value as DecodeOutput gives, as the jq engine's input. Plain JSON is read
// straight into the engine's values, which large outputs need.
errors::Result<jq::Jv> DecodeForQuery(std::string_view text);

}  // namespace kivo::output
