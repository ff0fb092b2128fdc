// Extension command descriptors: the loaded list and its sources.
// (Contract header: the plugin branch fills in the implementation and may add to it.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/cmdtree/cmdtree.h"
#include "lib/errors/errors.h"
#include "pkg/plugin/command.h"

namespace kivo::plugin {

using Commands = std::vector<Command>;

// The descriptors the application lists on GET /commands.
errors::Result<Commands> CommandsFromAPI();
// The descriptor files under the plugin root (absent root: the walk fails).
errors::Result<Commands> CommandsFromFS(const std::optional<std::filesystem::path>& root);
// Ascending by text form, so that parents come before their children.
void Sort(Commands& commands);

}  // namespace kivo::plugin
