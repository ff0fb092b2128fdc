// Turning a descriptor into a node of the command tree and placing it.
#include <string_view>
#include <unordered_set>

#include "lib/log/log.h"
#include "pkg/output/output.h"
#include "pkg/plugin/command.h"
#include "pkg/plugin/commands.h"

namespace kivo::plugin {

namespace {

constexpr const char* kExtensionMarker = "[Provided by extension]";

// The pieces between single blanks: two blanks in a row leave an empty piece between them.
std::vector<std::string_view> splitAtBlanks(std::string_view text) {
  std::vector<std::string_view> words;
  for (;;) {
    const std::size_t blank = text.find(' ');
    words.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) return words;
    text.remove_prefix(blank + 1);
  }
}

// Help and the completion protocol, which the parser supplies at the top level.
bool reservedByParser(const std::string& name) {
  return name == "help" || name == "__complete" || name == "__completeNoDesc";
}

// The output options own these names and letters on commands that print JSON.
bool takenByOutputOptions(const flag::Flag& f) {
  return f.GetName() == "output" || f.GetName() == "filter" || f.GetShorthand() == "o" || f.GetShorthand() == "f";
}

}  // namespace

cmdtree::ArgsRule Command::argsRule() const {
  const std::vector<std::string_view> words = splitAtBlanks(Use);
  if (words.size() == 1) return cmdtree::NoArgs();
  int required = 0, optional = 0;
  bool variadic = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!words[i].empty() && words[i][0] == '[') {
      ++optional;
    } else {
      ++required;
    }
    if (words[i].find("...") != std::string_view::npos) variadic = true;
  }
  if (variadic) return required > 0 ? cmdtree::MinimumNArgs(required) : cmdtree::ArbitraryArgs();
  if (required > 0) {
    return optional == 0 ? cmdtree::ExactArgs(required) : cmdtree::RangeArgs(required, required + optional);
  }
  return optional > 0 ? cmdtree::MaximumNArgs(optional) : cmdtree::NoArgs();
}

errors::Result<std::unique_ptr<cmdtree::Command>> Command::ToTreeCommand() const {
  return buildNode(std::make_shared<const Command>(*this));
}

// Log lines are only composed when they are written: hundreds of descriptors are built at
// every start.
errors::Result<std::unique_ptr<cmdtree::Command>> Command::buildNode(std::shared_ptr<const Command> self) const {
  if (auto e = Validate()) return e;
  if (log::Enabled(log::Level::Trace)) log::Trace("generating command '" + String() + "'");

  auto node = std::make_unique<cmdtree::Command>(Use);
  node->aliases = Aliases;
  node->suggestFor = SuggestFor;
  node->shortDesc = Short;
  node->longDesc = Long + "\n" + kExtensionMarker;
  node->example = Example;
  node->deprecated = Deprecated;
  node->version = Version;
  node->hidden = Hidden;
  node->silenceErrors = SilenceErrors;
  node->silenceUsage = SilenceUsage;
  node->disableFlagParsing = DisableFlagParsing;
  node->validArgs = ValidArgs;
  node->args = argsRule();

  // Most runs use one command of hundreds: the flags of the others need not exist, as long
  // as every descriptor is checked now as making them would check it. Made on the spot when
  // debug lines are written, so that theirs come where they always did.
  if (log::Enabled(log::Level::Debug)) {
    if (auto e = addFlags(*node)) return e;
  } else {
    if (auto e = checkFlags()) return e;
    // What checkFlags let through, addFlags takes.
    node->deferred = [self](cmdtree::Command& cmd) { static_cast<void>(self->addFlags(cmd)); };
  }

  if (log::Enabled(log::Level::Trace)) log::Trace("registering run function for " + String());
  node->runE = [self = std::move(self)](cmdtree::Command& cmd, const cmdtree::Args& args) { return self->run(cmd, args); };
  return node;
}

errors::Error Command::addFlags(cmdtree::Command& node) const {
  for (const auto& f : DecodedFlags) {
    const std::string& name = f->GetName();
    if (node.Flags().Lookup(name) != nullptr || (IsJSON && takenByOutputOptions(*f))) {
      return errors::WithText(ErrFlagExists, name);
    }
    // The tree refuses a taken letter or a bad shorthand: reported like a taken name. A
    // name it cannot take at all ("", "-x", "a=b") keeps the tree's own words.
    if (auto e = f->AddToCommand(node)) {
      if (errors::Is(e, cmdtree::ErrInvalidFlagName)) return e;
      return errors::WithText(ErrFlagExists, name);
    }
    if (log::Enabled(log::Level::Trace)) log::Trace("added flag " + f->String());
  }

  if (IsJSON) {
    std::vector<std::string> columns;
    std::string query;
    if (Table) {
      columns = Table->Columns;
      query = Table->Filter;
    }
    if (auto e = output::AddFilterFlag(node)) return e;
    if (auto e = output::AddOutputFlag(node, columns, query)) return e;
  }
  return {};
}

// Each flag registers under its name and shorthand alone, and the output options take only
// the names and letters that takenByOutputOptions holds back, so these are all the ways
// addFlags can fail, in the order it meets them.
errors::Error Command::checkFlags() const {
  std::unordered_set<std::string_view> names;
  std::string letters;
  for (const auto& f : DecodedFlags) {
    const std::string& name = f->GetName();
    const std::string& shorthand = f->GetShorthand();
    if (names.count(name) != 0 || (IsJSON && takenByOutputOptions(*f))) {
      return errors::WithText(ErrFlagExists, name);
    }
    if (auto e = cmdtree::FlagSet::CheckDefinition(name, shorthand)) {
      if (errors::Is(e, cmdtree::ErrInvalidFlagName)) return e;
      return errors::WithText(ErrFlagExists, name);
    }
    if (!shorthand.empty() && letters.find(shorthand[0]) != std::string::npos) return errors::WithText(ErrFlagExists, name);
    names.insert(name);
    letters += shorthand;
  }
  return {};
}

errors::Error Command::Attach(cmdtree::Command& root) { return place(root, ToTreeCommand()); }

errors::Error Command::place(cmdtree::Command& root,
                             errors::Result<std::unique_ptr<cmdtree::Command>> built) const {
  if (!built.ok()) return built.err();
  std::unique_ptr<cmdtree::Command> node = std::move(built).value();

  std::vector<std::string> path = parentWords();
  if (path.empty()) {
    // The parser's own commands are made once it runs, unless a command of that name is
    // there: they are made now, so that the descriptor is added beside them like beside a
    // built-in, and the parser still finds its own first.
    if (reservedByParser(node->Name())) root.InitDefaults();
    root.AddCommand(std::move(node));
    return {};
  }
  cmdtree::Command* parent = &root;
  for (const auto& word : path) {
    parent = parent->FindChild(word);
    if (parent == nullptr) return ErrInvalidParent;
  }

  const std::string name = node->Name();
  for (cmdtree::Command* existing : parent->Commands()) {
    if (existing->Name() != name) continue;
    std::unique_ptr<cmdtree::Command> replaced = parent->RemoveCommand(existing);
    replaced->use = "_" + replaced->use;
    replaced->hidden = true;
    cmdtree::Command* kept = parent->AddCommand(std::move(replaced));
    log::Debug("replaced existing subcommand '" + String() + "', original available as " + kept->Name());
  }

  if (parent->runE) {
    log::Trace("removing existing RunE function from " + parent->Name());
    parent->runE = nullptr;
  }
  if (parent->run) {
    log::Trace("removing existing Run function from " + parent->Name());
    parent->run = nullptr;
  }

  parent->AddCommand(std::move(node));
  if (log::Enabled(log::Level::Debug)) {
    log::Debug("attached command '" + String() + "' to '" + parent->CommandPath() + "'");
  }
  return {};
}

std::optional<AttachFailure> AttachAll(Commands commands, cmdtree::Command& root) {
  for (const auto& command : commands) {
    // The node's run function keeps the descriptor's record, never a copy.
    if (errors::Error err = command->place(root, command->buildNode(command))) {
      return AttachFailure{command->String(), err};
    }
  }
  return std::nullopt;
}

}  // namespace kivo::plugin
