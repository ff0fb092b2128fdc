// Splits a command-line text into words the way a POSIX shell splits simple words, without
// any expansion: blanks, tabs, CR and LF separate words; double quotes group text and let a
// backslash take the next character literally; single quotes group text exactly; outside
// quotes a backslash takes the next character literally; a '#' that starts a word comments
// out the rest of its line. Nothing is ever executed or expanded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.h"

namespace kivo::shellwords {

extern const errors::Error ErrUnclosedQuote;    // "EOF found when expecting closing quote"
extern const errors::Error ErrTrailingEscape;   // "EOF found after escape character"

errors::Result<std::vector<std::string>> Split(std::string_view text);

}  // namespace kivo::shellwords
