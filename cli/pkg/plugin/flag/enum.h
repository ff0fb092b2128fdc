// A text flag restricted to a list of values, checked before every run.
#pragma once

#include <vector>

#include "pkg/plugin/flag/base.h"

namespace kivo::plugin::flag {

extern const errors::Error ErrInvalidValue;  // "invalid value"

class Enum : public Base {
 public:
  std::vector<std::string> Values;

  errors::Error Decode(const Document& doc);
  errors::Error AddToCommand(cmdtree::Command& cmd) const override;
  std::string String() const override;
  std::string ValueAsString(cmdtree::Command& cmd) const { return currentText(cmd); }

  // The membership check alone (exact, case-sensitive).
  errors::Error CheckValue(const std::string& value) const;
  // The values that begin with prefix, in list order.
  std::vector<std::string> Candidates(const std::string& prefix) const;
};

}  // namespace kivo::plugin::flag
