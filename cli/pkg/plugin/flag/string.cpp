#include "pkg/plugin/flag/string.h"

namespace kivo::plugin::flag {

errors::Error StringFlag::Decode(const Document& doc) {
  ObjectFields fields(names_ == Names::kDirectory ? "Dir" : "String");
  bindCommon(fields);
  return fields.Decode(doc);
}

errors::Error StringFlag::AddToCommand(cmdtree::Command& cmd) const {
  auto added = cmd.Flags().AddString(Name, Shorthand, textDefault(), Usage);
  if (!added.ok()) return added.err();
  configureCommon(cmd);
  const cmdtree::Directive directive =
      names_ == Names::kDirectory ? cmdtree::DirectiveFilterDirs : cmdtree::DirectiveNoFileComp;
  added.value()->SetCompletion([directive](cmdtree::Command&, const cmdtree::Args&, const std::string&) {
    return cmdtree::Completions{{}, directive};
  });
  return {};
}

// A directory flag shows "value" as it was given (null when absent), a free-text flag the
// default text it registers.
std::string StringFlag::String() const {
  if (names_ == Names::kDirectory) {
    return "Dir{Name: " + Name + ", Value: " + json::PlainText(Value) + ", Usage: '" + Usage + "'}";
  }
  return "String{Name: " + Name + ", Value: " + textDefault() + ", Usage: '" + Usage + "'}";
}

}  // namespace kivo::plugin::flag
