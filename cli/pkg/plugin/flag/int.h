// A signed 64-bit integer flag with optional inclusive bounds, checked before every run.
#pragma once

#include <cstdint>
#include <optional>

#include "pkg/plugin/flag/base.h"

namespace kivo::plugin::flag {

extern const errors::Error ErrValueOutOfRange;  // "value out of range"

class Int : public Base {
 public:
  std::optional<std::int64_t> MinValue;
  std::optional<std::int64_t> MaxValue;

  errors::Error Decode(const Document& doc);
  errors::Error AddToCommand(cmdtree::Command& cmd) const override;
  std::string String() const override;
  std::string ValueAsString(cmdtree::Command& cmd) const;

  // The default that "value" gives: a number's integer part, a decimal string, else 0.
  std::int64_t DefaultValue() const;
  // The bounds check alone.
  errors::Error CheckRange(std::int64_t value) const;
};

}  // namespace kivo::plugin::flag
