#include <cstdlib>

#include "builtins.h"

extern char** environ;

namespace kivo::cmd {

std::unique_ptr<cmdtree::Command> NewEnvCommand() {
  auto cmd = std::make_unique<cmdtree::Command>("env [name]");
  cmd->hidden = true;
  cmd->args = cmdtree::MaximumNArgs(1);
  cmd->run = [](cmdtree::Command& c, const cmdtree::Args& args) {
    io::Writer& out = c.OutOrStdout();
    if (!args.empty()) {
      // A variable set to the empty text still prints its (empty) line; an unset one nothing.
      if (const char* value = std::getenv(args[0].c_str()); value != nullptr) {
        (void)out.Write(std::string(value) + "\n");
      }
      return;
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      (void)out.Write(std::string(*entry) + "\n");
    }
  };
  return cmd;
}

}  // namespace kivo::cmd
