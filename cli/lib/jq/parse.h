// Reading JSON text straight into engine values, without an intermediate document.
#pragma once

#include <string_view>

#include "lib/errors/errors.h"
#include "lib/jq/value.h"

namespace kivo::jq {

// Reads one strict JSON text into an engine value whose numbers are tagged as decoded (as
// ToJv tags them), giving exactly what json::Parse followed by ToJv gives. Anything this
// reader does not take as plain, unambiguous JSON is an error, for the caller to hand to
// the general readers: malformed text, trailing text, invalid UTF-8, lone surrogate
// escapes, numbers beyond the range of a double, nesting deeper than kMaxDepth.
errors::Result<Jv> ParseJSON(std::string_view text);

}  // namespace kivo::jq
