/*
 * Decodes a switch record, registers it and reads it back. The default stays in its decoded form
 * and is interpreted by DefaultValue, which both registration and the description use.
 */
#include "pkg/plugin/flag/bool.h"

namespace kivo::plugin::flag {

errors::Error Bool::Decode(const Document& doc) {
  ObjectFields fields("Bool");
  bindCommon(fields);
  return fields.Decode(doc);
}

// Any non-zero number counts as true, so 0.5 and -1 do. Texts must match one of six spellings
// exactly: "True" is true, "tRUE" and "yes" are not. Null, lists and objects give false.
bool Bool::DefaultValue() const {
  if (Value.is_boolean()) return Value.get<bool>();
  if (Value.is_number()) return Value.get<double>() != 0;
  if (Value.is_string()) {
    const std::string& s = Value.get_ref<const std::string&>();
    return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
  }
  return false;
}

errors::Error Bool::AddToCommand(cmdtree::Command& cmd) const {
  auto added = cmd.Flags().AddBool(Name, Shorthand, DefaultValue(), Usage);
  if (!added.ok()) return added.err();
  configureCommon(cmd);
  return {};
}

std::string Bool::String() const {
  return std::string("Bool{Name: ") + Name + ", Value: " + (DefaultValue() ? "true" : "false") +
         ", Usage: '" + Usage + "'}";
}

std::string Bool::ValueAsString(cmdtree::Command& cmd) const {
  auto value = cmd.GetBool(Name);
  if (!value.ok()) return "";
  return value.value() ? "true" : "false";
}

}  // namespace kivo::plugin::flag
