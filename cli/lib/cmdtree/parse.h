// The command-line flag parser that execution and completion share.
#pragma once

#include <string_view>

#include "cmdtree.h"

namespace kivo::cmdtree::detail {

// Parses words against the flags the command sees (local, own persistent, inherited).
// Words that are not flags or flag values are appended to positional, in order; "--"
// ends the flags and everything after it is positional. Deprecation notices for the
// flags used are written to notices.
Error ParseFlags(Command& cmd, const Args& words, Args& positional, io::Writer& notices);

// True when word is a flag of cmd written without its value ("--name" or "-n" of a
// non-boolean flag), so that the next word is that value. Unknown flags take none.
bool TakesNextWord(Command& cmd, std::string_view word);

// The flag as messages name it: "-n, --count" or "--count".
std::string FlagDisplayName(const Flag& flag);

}  // namespace kivo::cmdtree::detail
