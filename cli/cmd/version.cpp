/*
 * Builds a command that refuses positional arguments and writes the compile-time version and
 * commit to its output stream, one per line.
 */
#include "builtins.h"
#include "internal/version/version.h"

namespace kivo::cmd {

std::unique_ptr<cmdtree::Command> NewVersionCommand() {
  auto cmd = std::make_unique<cmdtree::Command>("version");
  cmd->shortDesc = "Display Kivo CLI version";
  cmd->args = cmdtree::ExactArgs(0);
  cmd->run = [](cmdtree::Command& c, const cmdtree::Args&) {
    // The first operand must be a std::string, because two character pointers cannot be joined
    // with +.
    std::string text = std::string("version: ") + version::Version + "\ncommit: " + version::Commit + "\n";
    (void)c.OutOrStdout().Write(text);
  };
  return cmd;
}

}  // namespace kivo::cmd
