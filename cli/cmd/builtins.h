// The commands kivo has without any extension.
#pragma once

#include <memory>

#include "lib/cmdtree/cmdtree.h"

namespace kivo::cmd {

std::unique_ptr<cmdtree::Command> NewCompletionCommand();
std::unique_ptr<cmdtree::Command> NewEnvCommand();
std::unique_ptr<cmdtree::Command> NewOpenCommand();
std::unique_ptr<cmdtree::Command> NewVersionCommand();

}  // namespace kivo::cmd
