// Extension command descriptors: the loaded list and its sources.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/cmdtree/cmdtree.h"
#include "lib/errors/errors.h"
#include "lib/log/log.h"
#include "pkg/plugin/command.h"

namespace kivo::plugin {

// Each descriptor is decoded once, into the record that its node's run function keeps
// later: lists hold the records, so loading, sorting and attaching never copy one.
using Commands = std::vector<std::shared_ptr<Command>>;

// The descriptors the application lists on GET /commands; any failure drops the whole list
// ("get commands from api: %w").
errors::Result<Commands> CommandsFromAPI();
// The descriptor files under the plugin root (absent root: the walk fails and nothing is
// found). One document that does not decode drops every file-based descriptor.
errors::Result<Commands> CommandsFromFS(const std::optional<std::filesystem::path>& root);
// Ascending by text form, so that parents come before their children.
void Sort(Commands& commands);

// The descriptor that could not be attached (its text form), and why.
struct AttachFailure {
  std::string descriptor;
  errors::Error err;
};
// Attaches every descriptor to root in list order, as Attach would one by one, and stops at
// the first that fails. The nodes' run functions keep the descriptors.
std::optional<AttachFailure> AttachAll(Commands commands, cmdtree::Command& root);

// The descriptor files read and decoded on a helper thread from construction on, while the
// caller does other work; Take gives what CommandsFromFS would have given, and logs what it
// would have logged, at that point.
class FilePrefetch {
 public:
  explicit FilePrefetch(std::optional<std::filesystem::path> root);
  ~FilePrefetch();
  FilePrefetch(const FilePrefetch&) = delete;
  FilePrefetch& operator=(const FilePrefetch&) = delete;

  errors::Result<Commands> Take();

 private:
  struct Load;
  std::unique_ptr<Load> load_;
  std::thread helper_;
};

// Log lines kept to be written later, in order, as if written when added.
class DeferredLog {
 public:
  void Add(log::Level level, std::string message) { lines_.emplace_back(level, std::move(message)); }
  void Replay() const {
    for (const auto& [level, message] : lines_) log::Log(level, message);
  }

 private:
  std::vector<std::pair<log::Level, std::string>> lines_;
};

// The slash-separated paths below root, in walk order, whose extension is exactly ".json",
// ".yaml" or ".yml". A walk failure ends the walk; what was found before is kept.
std::vector<std::string> pluginDirMatches(const std::optional<std::filesystem::path>& root);
// The same, keeping its log lines in lines instead of writing them.
std::vector<std::string> pluginDirMatches(const std::optional<std::filesystem::path>& root, DeferredLog& lines);

// The documents of one descriptor file: the whole of a ".json" file, else the pieces
// between LF "---" LF separators.
std::vector<std::string> splitDocuments(const std::string& path, const std::string& content);

}  // namespace kivo::plugin
