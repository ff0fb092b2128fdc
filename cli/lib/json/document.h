// The JSON document reader behind Parse and behind the descriptor decoder: one builder over
// nlohmann's SAX events, for either kind of value.
#pragma once

#include <istream>
#include <string_view>

#include "lib/json/json.h"

namespace kivo::json {

// Members in text order; a repeated key is kept as a member of its own, so that building an
// object of n members takes time linear in n (nlohmann's ordered map looks each key up).
using Document = nlohmann::ordered_json;
// How deep a Document may nest: descriptors nest a few levels, and the code that walks one
// recursively stays far within the stack (also under the sanitizers, whose frames are large).
inline constexpr int kMaxDocumentDepth = 1000;

enum class Numbers {
  kAllDoubles,     // every number a double, as kivo's decoders want
  kIntegersKept,   // integers as integers (numbers without fraction or exponent)
};

// One strict JSON document (the text must be valid UTF-8). Nesting deeper than maxDepth is
// refused with "exceeded max depth". In a Value a repeated key keeps its last value.
template <class Doc>
errors::Result<Doc> ParseDocument(std::string_view text, Numbers numbers, int maxDepth = kMaxDepth);

// The first JSON value of a stream; what follows it is not read. A failure carries the
// parser's message ("parse error at line 1, column 2: ..."); the stream's state tells
// whether it ended first.
template <class Doc>
errors::Result<Doc> ReadFirst(std::istream& in, Numbers numbers, int maxDepth = kMaxDepth);

}  // namespace kivo::json
