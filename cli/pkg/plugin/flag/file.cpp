/*
 * Decodes, registers and prints a text flag whose completion is driven by a list of file
 * extensions. Once Decode has filled the record, AddToCommand defines the flag on a command,
 * applies the shared settings and attaches the completion.
 */
#include "pkg/plugin/flag/file.h"

namespace kivo::plugin::flag {

errors::Error File::Decode(const Document& doc) {
  ObjectFields fields("File");
  bindCommon(fields);
  fields.TextList("extensions", Extensions);
  return fields.Decode(doc);
}

errors::Error File::AddToCommand(cmdtree::Command& cmd) const {
  auto added = cmd.Flags().AddString(Name, Shorthand, textDefault(), Usage);
  if (!added.ok()) return added.err();
  configureCommon(cmd);
  // The completion captures its own copy of the list, so it stays valid after this File is
  // destroyed.
  std::vector<std::string> extensions = Extensions;
  added.value()->SetCompletion([extensions](cmdtree::Command&, const cmdtree::Args&, const std::string&) {
    // No extensions: plain file-name completion, which is the shell's default.
    if (extensions.empty()) return cmdtree::Completions{{}, cmdtree::DirectiveDefault};
    return cmdtree::Completions{extensions, cmdtree::DirectiveFilterFileExt};
  });
  return {};
}

std::string File::String() const {
  return "File{Name: " + Name + ", Value: " + json::PlainText(Value) +
         ", Extensions: " + json::PlainText(json::Value(Extensions)) + ", Usage: '" + Usage + "'}";
}

}  // namespace kivo::plugin::flag
