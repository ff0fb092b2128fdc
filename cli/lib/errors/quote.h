// The "%q" form of messages: a text in double quotes with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace kivo::errors {

// Double-quoted; quotes, backslashes, control characters, bytes that are not UTF-8 and
// characters that print nothing of their own (U+2028, U+200B, ...) escaped as \n, \xff,
// \u2028 or \U000e0001; every other character as it is.
std::string Quote(std::string_view text);

}  // namespace kivo::errors
