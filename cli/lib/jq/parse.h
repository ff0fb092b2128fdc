// Reading JSON text straight into engine values, without an intermediate document.
#pragma once

#include <string_view>

#include "lib/errors/errors.h"
#include "lib/jq/value.h"

namespace kivo::jq {

// Reads one strict JSON text with the JSON library's reader straight into an engine value
// whose numbers are tagged as decoded (as ToJv tags them): what json::Parse followed by ToJv
// gives, without the document in between. Malformed or trailing text, lone surrogate
// escapes and nesting deeper than kMaxDepth are errors; bytes that are not UTF-8 read as
// U+FFFD.
errors::Result<Jv> ParseJSON(std::string_view text);

}  // namespace kivo::jq
