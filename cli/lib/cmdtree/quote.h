// Text helpers shared by messages and help output.
#pragma once

#include <string>
#include <string_view>

#include "lib/errors/quote.h"

namespace kivo::cmdtree {

// Double-quoted with backslash escapes, as messages show names and words ("%q").
inline std::string Quote(std::string_view text) { return errors::Quote(text); }

// Without trailing blanks, tabs and newlines.
std::string TrimRight(std::string_view text);

}  // namespace kivo::cmdtree
