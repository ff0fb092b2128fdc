// Plain text into man(7) source: escapes, and descriptions laid out as paragraphs.
#pragma once

#include <string>
#include <string_view>

namespace kivo::mangen {

// One line of running text: backslashes and hyphens escaped, and a line that would start
// with a control character ("." or "'") guarded so that it is printed, not obeyed.
std::string Text(std::string_view line);

// A macro argument: as Text, with double quotes escaped, so that the whole text stays
// one argument when put between double quotes.
std::string Arg(std::string_view text);

// A help text as paragraphs: blocks are separated by empty lines; a block whose lines are
// indented is an example or a listing and is kept line for line, indented; any other block
// is filled text.
std::string Paragraphs(std::string_view text);

}  // namespace kivo::mangen
