// Help and usage texts, and the built-in `help` command.
#pragma once

#include <memory>
#include <vector>

#include "cmdtree.h"

namespace kivo::cmdtree::detail {

// The aligned flag table of help output, one line per visible flag, each ending in a
// newline: "  -o, --output string   usage (default "json")".
std::string FlagUsages(const std::vector<Flag*>& flags);

// `help [command]` for the tree under root.
std::unique_ptr<Command> NewHelpCommand(Command& root);

}  // namespace kivo::cmdtree::detail
