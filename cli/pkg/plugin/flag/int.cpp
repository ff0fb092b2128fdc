/*
 * Decodes, registers, checks and prints a 64-bit integer flag. Decode fills the record;
 * AddToCommand then defines the flag with the default drawn from it and, if a bound is set, puts a
 * range check in front of the command's preRunE. The check reads the parsed value at run time, so
 * it covers the default as well as a typed value. Of several such flags, the one added last is
 * checked first.
 */
#include "pkg/plugin/flag/int.h"

#include <charconv>
#include <cmath>

namespace kivo::plugin::flag {

const errors::Error ErrValueOutOfRange = errors::New("value out of range");

namespace {

// A decimal integer with an optional sign and nothing else; nullopt otherwise.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  // std::from_chars takes a minus but no plus, so a plus is removed here. Without the test after
  // it, "+-5" would read as -5.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  // Overflow sets ec, and leftover text leaves end short: "12abc" stops at the a and is refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

std::string bound(const std::optional<std::int64_t>& b) {
  return b ? std::to_string(*b) : std::string("<nil>");
}

}  // namespace

errors::Error Int::Decode(const Document& doc) {
  ObjectFields fields("Int");
  bindCommon(fields);
  fields.Integer("min", MinValue).Integer("max", MaxValue);
  return fields.Decode(doc);
}

std::int64_t Int::DefaultValue() const {
  if (Value.is_number()) {
    // Truncation goes toward zero, so -3.9 gives -3. The negated test below also catches NaN, and
    // its upper limit is exclusive because 2^63 does not fit; casting either would be undefined.
    double d = std::trunc(Value.get<double>());
    // Beyond the 64-bit range there is no integer part to keep.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
    return static_cast<std::int64_t>(d);
  }
  if (Value.is_string()) return parseDecimal(Value.get_ref<const std::string&>()).value_or(0);
  return 0;
}

// An absent bound is not tested. The minimum goes first, so it is the one reported when both are
// broken.
errors::Error Int::CheckRange(std::int64_t value) const {
  if (MinValue && value < *MinValue) {
    return errors::WithText(ErrValueOutOfRange, "value " + std::to_string(value) + " for " + Name +
                                                    " is less than min value " + std::to_string(*MinValue));
  }
  if (MaxValue && value > *MaxValue) {
    return errors::WithText(ErrValueOutOfRange, "value " + std::to_string(value) + " for " + Name +
                                                    " is greater than max value " + std::to_string(*MaxValue));
  }
  return {};
}

errors::Error Int::AddToCommand(cmdtree::Command& cmd) const {
  auto added = cmd.Flags().AddInt(Name, Shorthand, DefaultValue(), Usage);
  if (!added.ok()) return added.err();
  configureCommon(cmd);
  if (MinValue || MaxValue) {
    // The check keeps its own copy of the record and runs before the hook it wraps, which
    // it takes over rather than copies: a copy would copy every hook before it.
    auto record = std::make_shared<const Int>(*this);
    cmd.preRunE = [record, previous = std::move(cmd.preRunE)](cmdtree::Command& c,
                                                               const cmdtree::Args& args) -> errors::Error {
      auto value = c.GetInt(record->Name);
      if (!value.ok()) return errors::Wrap("get flag", value.err());
      if (auto e = record->CheckRange(value.value())) return e;
      // An empty previous means that the command had no hook.
      return previous ? previous(c, args) : errors::Error();
    };
  }
  return {};
}

std::string Int::String() const {
  return "Int{Name: " + Name + ", Value: " + std::to_string(DefaultValue()) + ", Min: " + bound(MinValue) +
         ", Max: " + bound(MaxValue) + ", Usage: '" + Usage + "'}";
}

std::string Int::ValueAsString(cmdtree::Command& cmd) const {
  auto value = cmd.GetInt(Name);
  return value.ok() ? std::to_string(value.value()) : std::string();
}

}  // namespace kivo::plugin::flag
