// The kivo(1) page: the hand-written frame with the command tree's own help texts put in.
#pragma once

#include <string>
#include <string_view>

#include "lib/cmdtree/cmdtree.h"

namespace kivo::mangen {

// The frame's "@VERSION@" becomes version, "@SUMMARY@" the root's short description; a
// line "@OPTIONS@" becomes the root's flags, a line "@COMMANDS@" one section per command
// below the root (hidden ones included, the shells' completion protocol not), depth first
// and by name, each with its use line, description, aliases, valid arguments, examples and own flags.
std::string Page(cmdtree::Command& root, std::string_view frame, std::string_view version);

}  // namespace kivo::mangen
