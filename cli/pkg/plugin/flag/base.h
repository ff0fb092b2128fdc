// Flag descriptors: the records in a command descriptor's "flags" list. Each record becomes a
// typed flag of the generated command; Render writes it back onto a local child's command
// line. The common part of every record is Base; the six types derive from it.
#pragma once

#include <memory>
#include <string>

#include "lib/cmdtree/cmdtree.h"
#include "lib/errors/errors.h"
#include "lib/json/json.h"
#include "pkg/plugin/flag/fields.h"

namespace kivo::plugin::flag {

// How Render writes a flag: "--name=value" unless told otherwise.
struct RenderConfig {
  bool NoEqualsSign = false;
  bool Short = false;
  std::string Rename;
};

class Flag {
 public:
  virtual ~Flag() = default;
  // Registers the flag on the command's local flag set, under GetName and GetShorthand
  // alone, with its marks, completion and checks. The error is the command tree's refusal
  // of the definition (a taken name or letter, a bad shorthand), so that the descriptor can
  // be rejected instead of crashing.
  virtual errors::Error AddToCommand(cmdtree::Command& cmd) const = 0;
  virtual const std::string& GetName() const = 0;
  virtual const std::string& GetShorthand() const = 0;
  // The one argument that stands for the flag on a child's command line, or "" for none.
  virtual std::string Render(cmdtree::Command& cmd) const = 0;
  // A one-line description for trace logs.
  virtual std::string String() const = 0;
};

class Base : public Flag {
 public:
  std::string Name;
  std::string Shorthand;
  std::string Usage;
  json::Value Value;  // the default as decoded: null when absent
  std::string Type;
  std::string Deprecated;
  std::string ShorthandDeprecated;
  bool Required = false;
  bool Hidden = false;
  RenderConfig RenderOpts;

  const std::string& GetName() const override { return Name; }
  const std::string& GetShorthand() const override { return Shorthand; }
  std::string Render(cmdtree::Command& cmd) const override;

 protected:
  // Binds the keys every record may carry.
  void bindCommon(ObjectFields& fields);
  // The required, deprecated, shorthand-deprecated and hidden marks; a failure is logged
  // and the command is built all the same.
  void configureCommon(cmdtree::Command& cmd) const;
  // The default of the text kinds: "" for null, a string as itself, else its plain text.
  std::string textDefault() const;
  // The flag's current text on the command, or "" when it has no such flag.
  std::string currentText(cmdtree::Command& cmd) const;
};

}  // namespace kivo::plugin::flag
