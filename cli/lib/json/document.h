// The JSON document reader behind Parse, with a choice of how integers are kept.
#pragma once

#include <string_view>

#include "lib/json/json.h"

namespace kivo::json {

enum class Numbers {
  kAllDoubles,     // every number a double, as kivo's decoders want
  kIntegersKept,   // integers as integers (numbers without fraction or exponent)
};

// One strict JSON document (the text must be valid UTF-8). Nesting deeper than kMaxDepth
// is refused with "exceeded max depth".
errors::Result<Value> ParseDocument(std::string_view text, Numbers numbers);

}  // namespace kivo::json
