// Extension command descriptors: the loaded list and its sources.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/cmdtree/cmdtree.h"
#include "lib/errors/errors.h"
#include "pkg/plugin/command.h"

namespace kivo::plugin {

// Each descriptor is decoded once, into the record that its node's run function keeps
// later: lists hold the records, so loading, sorting and attaching never copy one.
using Commands = std::vector<std::shared_ptr<Command>>;

// The descriptors the application lists on GET /commands; any failure drops the whole list
// ("get commands from api: %w"). whileAnswering, if given, runs once the request is sent and
// before the answer is read, unless the request could not be sent at all.
errors::Result<Commands> CommandsFromAPI(std::function<void()> whileAnswering = nullptr);
// The descriptor files under the plugin root (absent root: the walk fails and nothing is
// found). One document that does not decode drops every file-based descriptor.
errors::Result<Commands> CommandsFromFS(const std::optional<std::filesystem::path>& root);
// Ascending by text form (with the parent's words one blank apart), so that parents come
// before their children.
void Sort(Commands& commands);

// The descriptor that could not be attached (its text form), and why.
struct AttachFailure {
  std::string descriptor;
  errors::Error err;
};
// Attaches every descriptor to root in list order, as Attach would one by one, and stops at
// the first that fails. The nodes' run functions keep the descriptors.
std::optional<AttachFailure> AttachAll(Commands commands, cmdtree::Command& root);

// The slash-separated paths below root, in walk order, whose extension is exactly ".json",
// ".yaml" or ".yml". A walk failure ends the walk; what was found before is kept.
std::vector<std::string> pluginDirMatches(const std::optional<std::filesystem::path>& root);

// The documents of one descriptor file: the whole of a ".json" file, else the pieces
// between LF "---" LF separators.
std::vector<std::string> splitDocuments(const std::string& path, const std::string& content);

}  // namespace kivo::plugin
