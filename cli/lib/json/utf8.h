// UTF-8 decoding as kivo's text rules need it: a byte that does not start a well-formed
// sequence counts as one invalid character of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::json::utf8 {

// The length (1 to 4) of the well-formed sequence at text[at], or 0 when the byte there
// does not begin one (overlong forms, surrogates and values above U+10FFFF included).
std::size_t SequenceLength(std::string_view text, std::size_t at);

// The number of characters, each invalid byte counting as one.
std::size_t CountCodePoints(std::string_view text);

// True when the whole text is well-formed UTF-8.
bool Valid(std::string_view text);

// The text with every invalid byte replaced by U+FFFD.
std::string Sanitize(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void Append(char32_t c, std::string& out);

}  // namespace kivo::json::utf8
