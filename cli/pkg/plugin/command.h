// One extension command descriptor: its serialised fields, decoding, validation, name and
// text form, the node of the command tree built from it, and its run operation.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cmdtree/cmdtree.h"
#include "lib/errors/errors.h"
#include "pkg/plugin/flag/base.h"

namespace kivo::plugin {

// Returned as "flag already exists: <name>" for a flag the command cannot hold.
extern const errors::Error ErrFlagExists;        // "flag already exists"
// A "parent" path that leads to no command; returned unwrapped.
extern const errors::Error ErrInvalidParent;     // "invalid parent"
// The cause of both validation errors below.
extern const errors::Error ErrValidationFailed;  // "validation failed"
extern const errors::Error ErrUseRequired;       // "validation failed: use is required"
extern const errors::Error ErrTableWithoutJSON;  // "validation failed: table config is set but ..."

// The elements of a descriptor's "flags" list as parsed, each read as its compact JSON text.
// The texts are written when they are asked for: nothing at start-up needs them.
class RawFlags {
 public:
  std::size_t size() const { return elements_.size(); }
  bool empty() const { return elements_.empty(); }
  std::string operator[](std::size_t i) const { return elements_.at(i).dump(); }
  void assign(flag::Document::array_t elements) { elements_ = std::move(elements); }

 private:
  flag::Document::array_t elements_;
};

// The layout of table output.
struct TableConfig {
  std::vector<std::string> Columns;
  std::string Filter;
};

class Command {
 public:
  // Serialised fields, in their key order.
  std::string Use;
  std::vector<std::string> Aliases;
  std::vector<std::string> SuggestFor;
  std::string Short;
  std::string Long;
  std::string Example;
  std::vector<std::string> ValidArgs;
  std::string Deprecated;
  std::string Version;
  bool Hidden = false;
  bool SilenceErrors = false;
  bool SilenceUsage = false;
  bool DisableFlagParsing = false;
  std::string Run;
  std::string Parent;
  RawFlags Flags;
  std::map<std::string, std::string> Env;
  bool IsJSON = false;
  std::optional<TableConfig> Table;
  bool RawSTDIN = false;

  // One decoded flag per element of Flags, in the same order. Shared, so that copies of
  // the descriptor (and the nodes built from it) use the same flag objects.
  std::vector<std::shared_ptr<const flag::Flag>> DecodedFlags;

  // Fills this (fresh) descriptor from one JSON object. No validation happens here.
  errors::Error DecodeJSON(std::string_view data);
  // DecodeJSON of an object already parsed (an element of the API's list); the flag
  // records are taken out of it.
  errors::Error DecodeParsed(flag::Document&& doc);
  // None, ErrUseRequired or ErrTableWithoutJSON.
  errors::Error Validate() const;
  // "use" up to its first blank.
  std::string Name() const;
  // The parent words and the name ("cluster get"), or the name alone.
  std::string String() const;
  // The words of "parent", between runs of white space (blank, tab, line feed, vertical
  // tab, form feed, carriage return): the path Attach looks up.
  std::vector<std::string> parentWords() const;
  // String with the parent's words as Attach finds them, one blank apart: what lists are
  // sorted by, so that a parent comes before its children however their path is spaced.
  std::string sortKey() const;

  // The positional-argument rule that the use line describes.
  cmdtree::ArgsRule argsRule() const;
  // The node for this descriptor, with its flags, output options and run function.
  errors::Result<std::unique_ptr<cmdtree::Command>> ToTreeCommand() const;
  // Builds the node and places it under root (or under the command "parent" names).
  errors::Error Attach(cmdtree::Command& root);
  // ToTreeCommand, with the descriptor that the node's run function keeps: this one.
  errors::Result<std::unique_ptr<cmdtree::Command>> buildNode(std::shared_ptr<const Command> self) const;
  // Adds the flags of DecodedFlags, and the output options of a JSON command, to the node.
  errors::Error addFlags(cmdtree::Command& node) const;
  // The error addFlags would give on a fresh node, found without making any flag.
  errors::Error checkFlags() const;
  // Attach with the node already built (or the error building it gave).
  errors::Error place(cmdtree::Command& root, errors::Result<std::unique_ptr<cmdtree::Command>> built) const;

  // The node's run function: a local process when Run is set, else a remote session.
  errors::Error run(cmdtree::Command& cmd, const cmdtree::Args& args) const;
  // Runs the local process of Run with the rendered flags and the positional arguments.
  errors::Error execRun(cmdtree::Command& cmd, const cmdtree::Args& args) const;
};

}  // namespace kivo::plugin
