// Extension command descriptors: the loaded list and its sources.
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

// The descriptors the application lists on GET /commands; any failure drops the whole list
// ("get commands from api: %w").
errors::Result<Commands> CommandsFromAPI();
// The descriptor files under the plugin root (absent root: the walk fails and nothing is
// found). One document that does not decode drops every file-based descriptor.
errors::Result<Commands> CommandsFromFS(const std::optional<std::filesystem::path>& root);
// Ascending by text form, so that parents come before their children.
void Sort(Commands& commands);

// The slash-separated paths below root, in walk order, whose extension is exactly ".json",
// ".yaml" or ".yml". A walk failure ends the walk; what was found before is kept.
std::vector<std::string> pluginDirMatches(const std::optional<std::filesystem::path>& root);

// The documents of one descriptor file: the whole of a ".json" file, else the pieces
// between LF "---" LF separators.
std::vector<std::string> splitDocuments(const std::string& path, const std::string& content);

}  // namespace kivo::plugin
