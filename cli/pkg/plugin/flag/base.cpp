/*
 * Binds the record keys shared by the flag types, puts the shared marks on a registered flag, and
 * turns a flag's live state back into command-line text. Decoding fills the members first;
 * configureCommon then goes by name, so the flag must already be on the command. Render reads the
 * value from the command and takes only the spelling from the record.
 */
#include "pkg/plugin/flag/base.h"

#include "lib/log/log.h"

namespace kivo::plugin::flag {

void Base::bindCommon(ObjectFields& fields) {
  fields.Text("name", Name)
      .Text("shorthand", Shorthand)
      .Text("usage", Usage)
      .Any("value", Value)
      .Text("type", Type)
      .Text("deprecated", Deprecated)
      .Text("shorthandDeprecated", ShorthandDeprecated)
      .Boolean("required", Required)
      .Boolean("hidden", Hidden)
      .Custom("render", [this](const Document& v) -> errors::Error {
        // The nested record gets its own key table, and an unknown key in it fails the whole
        // record. Null members are skipped before the callback is reached.
        ObjectFields render("RenderConfig");
        render.Boolean("noEqualsSign", RenderOpts.NoEqualsSign)
            .Boolean("short", RenderOpts.Short)
            .Text("rename", RenderOpts.Rename);
        // Checked here so that the message names the field; Decode would say "into value of type
        // RenderConfig" instead.
        if (!v.is_object()) return ObjectFields::WrongType(v, "render", "RenderConfig");
        return render.Decode(v);
      });
}

void Base::configureCommon(cmdtree::Command& cmd) const {
  if (Required) {
    if (auto e = cmd.MarkFlagRequired(Name)) {
      log::Debug("failed to mark flag " + Name + " as required: " + errors::Text(e));
    }
  }
  if (!Deprecated.empty()) {
    if (auto e = cmd.MarkFlagDeprecated(Name, Deprecated)) {
      log::Debug("failed to mark flag " + Name + " as deprecated: " + errors::Text(e));
    }
  }
  if (!ShorthandDeprecated.empty()) {
    if (auto e = cmd.MarkFlagShorthandDeprecated(Name, ShorthandDeprecated)) {
      log::Debug("failed to mark flag " + Name + " shorthand as deprecated: " + errors::Text(e));
    }
  }
  if (Hidden) {
    if (auto e = cmd.MarkFlagHidden(Name)) {
      log::Debug("failed to mark flag " + Name + " as hidden: " + errors::Text(e));
    }
  }
}

std::string Base::textDefault() const {
  // PlainText would write null as "<nil>", and that text would become the flag's default.
  if (Value.is_null()) return "";
  if (Value.is_string()) return Value.get<std::string>();
  return json::PlainText(Value);
}

std::string Base::currentText(cmdtree::Command& cmd) const {
  auto value = cmd.GetString(Name);
  return value.ok() ? value.value() : std::string();
}

std::string Base::Render(cmdtree::Command& cmd) const {
  cmdtree::Flag* flag = cmd.Flags().Lookup(Name);
  if (flag == nullptr) return "";
  std::string option;
  // Rename is used as it stands, dashes included, and wins over Short, but Short still picks the
  // separator: Rename "--pace" with Short and the value fast gives "--pace fast".
  if (!RenderOpts.Rename.empty()) {
    option = RenderOpts.Rename;
  } else if (RenderOpts.Short) {
    option = "-" + Shorthand;
  } else {
    option = "--" + Name;
  }
  if (flag->Kind() == cmdtree::FlagKind::Bool) return flag->Changed() ? option : "";
  std::string separator = RenderOpts.NoEqualsSign || RenderOpts.Short ? " " : "=";
  std::string value = flag->Kind() == cmdtree::FlagKind::Int ? std::to_string(flag->GetInt()) : flag->GetString();
  return option + separator + value;
}

}  // namespace kivo::plugin::flag
