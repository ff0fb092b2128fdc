// The completion protocol that generated shell scripts call back into:
//   PROGRAM __complete WORDS... TOCOMPLETE
// prints one candidate a line ("value<TAB>description"; values only for
// __completeNoDesc), then ":N" with the directive bits, and tells the error stream
// "Completion ended with directive: ...". Every candidate replaces the whole word being
// completed (a value after "--flag=" comes back as "--flag=value").
#pragma once

#include <memory>

#include "cmdtree.h"

namespace kivo::cmdtree::detail {

inline constexpr const char* kCompleteCommand = "__complete";
inline constexpr const char* kCompleteNoDescCommand = "__completeNoDesc";

// The hidden __complete (with descriptions) or __completeNoDesc command.
std::unique_ptr<Command> NewCompleteCommand(bool descriptions);

// Candidates for toComplete after words (the words typed after the program name).
Completions Complete(Command& root, const Args& words, const std::string& toComplete);

// "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp" style names of the bits.
std::string DirectiveNames(unsigned directive);

}  // namespace kivo::cmdtree::detail
