/*
 * Decodes a directory flag, registers it as a text flag and describes it. Registration must
 * succeed before the marks and the completion are attached, as both need the flag to exist.
 */
#include "pkg/plugin/flag/dir.h"

namespace kivo::plugin::flag {

errors::Error Dir::Decode(const Document& doc) {
  ObjectFields fields("Dir");
  bindCommon(fields);
  return fields.Decode(doc);
}

errors::Error Dir::AddToCommand(cmdtree::Command& cmd) const {
  auto added = cmd.Flags().AddString(Name, Shorthand, textDefault(), Usage);
  if (!added.ok()) return added.err();
  configureCommon(cmd);
  // The candidate list stays empty; the directive alone asks for directory names.
  added.value()->SetCompletion([](cmdtree::Command&, const cmdtree::Args&, const std::string&) {
    return cmdtree::Completions{{}, cmdtree::DirectiveFilterDirs};
  });
  return {};
}

std::string Dir::String() const {
  return "Dir{Name: " + Name + ", Value: " + json::PlainText(Value) + ", Usage: '" + Usage + "'}";
}

}  // namespace kivo::plugin::flag
