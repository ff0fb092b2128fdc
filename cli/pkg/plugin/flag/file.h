// A text flag naming a file: completion offers file names, filtered by Extensions when
// there are any.
#pragma once

#include <vector>

#include "pkg/plugin/flag/base.h"

namespace kivo::plugin::flag {

class File : public Base {
 public:
  std::vector<std::string> Extensions;

  errors::Error Decode(const Document& doc);
  errors::Error AddToCommand(cmdtree::Command& cmd) const override;
  std::string String() const override;
  std::string ValueAsString(cmdtree::Command& cmd) const { return currentText(cmd); }
};

}  // namespace kivo::plugin::flag
