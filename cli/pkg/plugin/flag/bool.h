// A boolean switch.
#pragma once

#include "pkg/plugin/flag/base.h"

namespace kivo::plugin::flag {

class Bool : public Base {
 public:
  errors::Error Decode(const Document& doc);
  errors::Error AddToCommand(cmdtree::Command& cmd) const override;
  std::string String() const override;
  std::string ValueAsString(cmdtree::Command& cmd) const;

  // The default that "value" gives.
  bool DefaultValue() const;
};

}  // namespace kivo::plugin::flag
