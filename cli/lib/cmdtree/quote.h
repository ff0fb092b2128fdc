// Text helpers shared by messages and help output.
#pragma once

#include <string>
#include <string_view>

namespace kivo::cmdtree {

// Double-quoted with backslash escapes, as messages show names and words ("%q").
std::string Quote(std::string_view text);

// Without trailing blanks, tabs and newlines.
std::string TrimRight(std::string_view text);

}  // namespace kivo::cmdtree
