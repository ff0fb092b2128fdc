// A text flag naming a directory: completion offers directories only.
#pragma once

#include "pkg/plugin/flag/base.h"

namespace kivo::plugin::flag {

class Dir : public Base {
 public:
  errors::Error Decode(const Document& doc);
  errors::Error AddToCommand(cmdtree::Command& cmd) const override;
  std::string String() const override;
  std::string ValueAsString(cmdtree::Command& cmd) const { return currentText(cmd); }
};

}  // namespace kivo::plugin::flag
