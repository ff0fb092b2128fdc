#include "pkg/plugin/flag/string.h"

namespace kivo::plugin::flag {

errors::Error StringFlag::Decode(const Document& doc) {
  ObjectFields fields("String");
  bindCommon(fields);
  return fields.Decode(doc);
}

errors::Error StringFlag::AddToCommand(cmdtree::Command& cmd) const {
  auto added = cmd.Flags().AddString(Name, Shorthand, textDefault(), Usage);
  if (!added.ok()) return added.err();
  configureCommon(cmd);
  // Free text: the shell should offer neither candidates nor file names.
  added.value()->SetCompletion([](cmdtree::Command&, const cmdtree::Args&, const std::string&) {
    return cmdtree::Completions{{}, cmdtree::DirectiveNoFileComp};
  });
  return {};
}

std::string StringFlag::String() const {
  return "String{Name: " + Name + ", Value: " + textDefault() + ", Usage: '" + Usage + "'}";
}

}  // namespace kivo::plugin::flag
