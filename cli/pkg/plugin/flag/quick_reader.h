// A quick reader for the plain JSON that descriptors are written in.
#pragma once

#include <optional>
#include <string_view>

#include "pkg/plugin/flag/fields.h"

namespace kivo::plugin::flag {

// The document of a text of valid UTF-8, as the full parser would give it, for texts made
// of objects without repeated keys, arrays, strings without \u escapes, integers of up to
// 18 digits, booleans and null. Anything else gives nothing, and the full parser reads the
// text instead (also for its messages): the quick reader never takes a text that the full
// parser refuses.
std::optional<Document> QuickRead(std::string_view text);

}  // namespace kivo::plugin::flag
