// The hidden `api` group: raw requests to the desktop application's local API.
#pragma once

#include <memory>

#include "lib/cmdtree/cmdtree.h"
#include "lib/io/io.h"

namespace kivo::cmd {

// `api` with its request commands delete, get, patch, post and put.
std::unique_ptr<cmdtree::Command> NewAPICommand();

// The request body of a command: the `body` flag's text when given, else the command's
// input when it is a pipe, else none (nullptr).
std::unique_ptr<io::Reader> bodyReader(cmdtree::Command& cmd);

}  // namespace kivo::cmd
