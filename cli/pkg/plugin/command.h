// One extension command descriptor.
// (Contract header: the plugin branch fills in the implementation and may add to it.)
#pragma once

#include <string>

#include "lib/cmdtree/cmdtree.h"
#include "lib/errors/errors.h"

namespace kivo::plugin {

class Command {
 public:
  // The text form: the parent words and the name.
  std::string String() const;
  // Builds the node and places it under root (or under the command "parent" names).
  errors::Error Attach(cmdtree::Command& root);
  // (decoded fields follow)
};

}  // namespace kivo::plugin
