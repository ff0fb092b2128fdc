/*
 * Decodes a text flag with a fixed list of values, registers it and guards the command with a
 * check of the value. Registration adds the list to the usage text, hooks up completion and wraps
 * the command's preRunE, so several such flags form a chain in which the one added last is checked
 * first.
 */
#include "pkg/plugin/flag/enum.h"

#include <algorithm>

namespace kivo::plugin::flag {

const errors::Error ErrInvalidValue = errors::New("invalid value");

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

errors::Error Enum::Decode(const Document& doc) {
  ObjectFields fields("Enum");
  bindCommon(fields);
  fields.TextList("values", Values);
  return fields.Decode(doc);
}

errors::Error Enum::CheckValue(const std::string& value) const {
  if (std::find(Values.begin(), Values.end(), value) != Values.end()) return {};
  return errors::WithText(ErrInvalidValue, Name + " (must be one of " + join(Values, ", ") + ")");
}

// Compare clips to the length of v, so a prefix longer than the value simply fails to match. With
// fast and slow, "fa" gives fast and an empty prefix gives both.
std::vector<std::string> Enum::Candidates(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& v : Values) {
    if (v.compare(0, prefix.size(), prefix) == 0) out.push_back(v);
  }
  return out;
}

errors::Error Enum::AddToCommand(cmdtree::Command& cmd) const {
  // Usage "Speed" with the values fast and slow becomes "Speed (fast|slow)".
  auto added = cmd.Flags().AddString(Name, Shorthand, textDefault(), Usage + " (" + join(Values, "|") + ")");
  if (!added.ok()) return added.err();
  configureCommon(cmd);
  // The completion and the check share one copy of the record; the check takes over the
  // hook it wraps rather than copying it (and every hook before it).
  auto record = std::make_shared<const Enum>(*this);
  added.value()->SetCompletion([record](cmdtree::Command&, const cmdtree::Args&, const std::string& word) {
    return cmdtree::Completions{record->Candidates(word), cmdtree::DirectiveNoFileComp};
  });
  // The hook owns its record through the shared pointer, so it stays valid after this flag object
  // is gone. The first error ends the chain, and earlier hooks do not run.
  cmd.preRunE = [record, previous = std::move(cmd.preRunE)](cmdtree::Command& c,
                                                             const cmdtree::Args& args) -> errors::Error {
    // A failed read is checked as "", which passes only if the list holds an empty text.
    auto value = c.GetString(record->Name);
    if (auto e = record->CheckValue(value.ok() ? value.value() : std::string())) return e;
    return previous ? previous(c, args) : errors::Error();
  };
  return {};
}

std::string Enum::String() const {
  return "Enum{Name: " + Name + ", Value: " + json::PlainText(Value) +
         ", Values: " + json::PlainText(json::Value(Values)) + ", Usage: '" + Usage + "'}";
}

}  // namespace kivo::plugin::flag
