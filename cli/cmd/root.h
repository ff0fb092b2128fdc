// Start-up of kivo: one run from the raw arguments to the exit status.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cmdtree/cmdtree.h"
#include "lib/io/io.h"
#include "pkg/plugin/commands.h"

namespace kivo::cmd {

using Args = std::vector<std::string>;
using ExitFunc = std::function<void(int status)>;
// A read-only view of the plugin folder; absent when no location could be prepared.
using PluginRoot = std::optional<std::filesystem::path>;
using DescriptorLoader = std::function<plugin::Commands(const PluginRoot& root)>;

// The program's entry: runs with the process's arguments and streams; exits with 1 on failure.
void Execute(int argc, char** argv);

// One run. Ends by calling exit with the status, 0 on success, before the command tree is
// taken apart; returns only when exit does.
void ExecuteC(const Args& args, io::Reader& in, io::Writer& out, io::Writer& errOut,
              const ExitFunc& exit, const DescriptorLoader& loader, const PluginRoot& pluginRoot);

// The root command with the built-in commands attached.
std::unique_ptr<cmdtree::Command> NewRootCommand(const Args& args, io::Reader& in, io::Writer& out,
                                                 io::Writer& errOut);

// Whether "--<level>" in the raw arguments, or KIVO_CLI_<LEVEL>=true, asks for that level.
bool hasLevel(std::string_view level, const Args& args);

// Configures the process-wide logger from the level switches, writing to w.
void initLogging(io::Writer& w);

// The standard descriptor loader: the application's list first, then the files.
plugin::Commands loadDescriptors(const PluginRoot& root);

// Where extension descriptor files live: $KIVO_CLI_PLUGIN_ROOT, else kivo/cli/plugins in
// the per-user configuration folder.
PluginRoot DefaultPluginRoot();

}  // namespace kivo::cmd
