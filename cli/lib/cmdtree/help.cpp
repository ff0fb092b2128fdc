/*
 * Builds the usage and help texts of a command and the built-in help command that prints them.
 * HelpText puts the description in front of UsageText, which first has the default flags made and
 * then adds its sections one by one, leaving out those with nothing to show. Flag sections go
 * through FlagUsages, which lines up the columns. The help command finds its target by walking the
 * tree from the root and writes to the target's own output.
 */
#include "help.h"

#include <algorithm>

#include "parse.h"
#include "quote.h"

namespace kivo::cmdtree {

namespace {

// The least width of the name column in the command list, so short names still line up; a longer
// name widens the column.
constexpr std::size_t kMinNamePadding = 11;

bool listed(const Flag& f) { return !f.Hidden() && f.Deprecated().empty(); }

bool anyListed(const std::vector<Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](Flag* f) { return listed(*f); });
}

// A name in backquotes inside the usage names the value ("path to the `file`"); the quotes
// are dropped. Without one the kind names it; booleans have none.
std::pair<std::string, std::string> valueNameAndUsage(const Flag& f) {
  const std::string& usage = f.Usage();
  // For "path to the `file`" the quotes are at 12 and 17, so the name is the 4 characters from 13
  // and the usage becomes "path to the file". A lone backquote has no partner and stays in the
  // text.
  std::size_t open = usage.find('`');
  if (open != std::string::npos) {
    std::size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      return {name, usage.substr(0, open) + name + usage.substr(close + 1)};
    }
  }
  if (f.Kind() == FlagKind::Bool) return {"", usage};
  return {f.KindName(), usage};
}

// A default of false, 0 or the empty string goes unmentioned. Others are added to the usage, such
// as " (default 4)", with strings in quotes.
std::string defaultText(const Flag& f) {
  switch (f.Kind()) {
    case FlagKind::Bool: return f.DefValue() == "false" ? "" : " (default " + f.DefValue() + ")";
    case FlagKind::Int: return f.DefValue() == "0" ? "" : " (default " + f.DefValue() + ")";
    case FlagKind::String: return f.DefValue().empty() ? "" : " (default " + Quote(f.DefValue()) + ")";
  }
  return "";
}

std::string pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Lines of the "Available Commands:" list: listed commands and the built-in help, by name.
std::vector<Command*> listedCommands(const Command& cmd) {
  std::vector<Command*> out;
  for (Command* c : cmd.Commands())
    if (c->IsAvailableCommand() || c->Name() == "help") out.push_back(c);
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

// Children that neither run nor have available subcommands are there only for their text. They
// keep the order of Commands(), unlike the sorted command list.
std::vector<Command*> helpTopics(const Command& cmd) {
  std::vector<Command*> out;
  for (Command* c : cmd.Commands())
    if (!c->Runnable() && !c->HasAvailableSubCommands() && !c->hidden && c->deprecated.empty() &&
        c->Name() != "help")
      out.push_back(c);
  return out;
}

}  // namespace

namespace detail {

// Works in two passes, since the column width is known only when every left side has been built.
std::string FlagUsages(const std::vector<Flag*>& flags) {
  struct Line {
    std::string left, usage;
  };
  std::vector<Line> lines;
  std::size_t width = 0;
  for (Flag* f : flags) {
    if (!listed(*f)) continue;
    // The six spaces are as wide as "  -o, ", so long names line up with or without a letter. A
    // deprecated letter is left out while its flag stays listed.
    std::string left = (!f->Shorthand().empty() && f->ShorthandDeprecated().empty())
                           ? "  -" + f->Shorthand() + ", --" + f->Name()
                           : "      --" + f->Name();
    auto [valueName, usage] = valueNameAndUsage(*f);
    if (!valueName.empty()) left += " " + valueName;
    width = std::max(width, left.size());
    lines.push_back({left, usage + defaultText(*f)});
  }
  std::string out;
  // The width plus the three spaces between the columns, so further lines of a usage start right
  // under its first.
  const std::string continuation = "\n" + std::string(width + 3, ' ');
  for (const auto& line : lines) {
    std::string usage;
    for (char c : line.usage) usage += c == '\n' ? continuation : std::string(1, c);
    out += pad(line.left, width) + "   " + usage + "\n";
  }
  return out;
}

// The root is used only here, for its name in the long text. The functions below reach the tree
// through cmd.Root() and hold no reference to it.
std::unique_ptr<Command> NewHelpCommand(Command& root) {
  auto help = std::make_unique<Command>("help [command]");
  help->shortDesc = "Help about any command";
  help->longDesc = "Help provides help for any command in the application.\nSimply type " +
                   root.Name() + " help [path to command] for full details.";
  help->silenceUsage = true;
  help->validArgsFunction = [](Command& cmd, const Args& args, const std::string& toComplete) {
    Args rest;
    Command* target = cmd.Root().Find(args, rest);
    Completions out;
    out.directive = DirectiveNoFileComp;
    // A word that matched no command leaves nothing sensible to offer, so the list stays empty.
    if (!rest.empty()) return out;
    for (Command* c : listedCommands(*target))
      if (c->Name().rfind(toComplete, 0) == 0)
        out.candidates.push_back(c->shortDesc.empty() ? c->Name() : c->Name() + "\t" + c->shortDesc);
    return out;
  };
  help->runE = [](Command& cmd, const Args& args) -> Error {
    Args rest;
    Command* target = cmd.Root().Find(args, rest);
    // For "group nope" the walk stops at group and leaves "nope". Any leftover means that the
    // topic does not exist, and the message joins all the words again.
    if (!rest.empty()) {
      std::string topic;
      for (const auto& a : args) topic += (topic.empty() ? "" : " ") + a;
      return errors::New("unknown help topic " + Quote(topic));
    }
    // HelpText looks at the description and at Runnable() before it gets to UsageText, which would
    // call this itself, so the defaults are made first.
    target->InitDefaults();
    return target->OutOrStdout().Write(target->HelpText());
  };
  return help;
}

}  // namespace detail

// For "get [url]" under "kivo api" this gives "kivo api get [url]", plus " [flags]" if the command
// has flags of its own or inherits some. A use text that already has "[flags]" does not get it
// twice.
std::string Command::UseLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  if (disableFlagsInUseLine || line.find("[flags]") != std::string::npos) return line;
  bool hasFlags = !flags_.Empty() || !persistentFlags_.Empty();
  // Only persistent flags reach down from an ancestor, so its other flags do not count here.
  for (Command* c = parent_; c != nullptr && !hasFlags; c = c->parent_) hasFlags = !c->persistentFlags_.Empty();
  return hasFlags ? line + " [flags]" : line;
}

// InitDefaults has to come first, or UseLine and the flag sections would miss the default flags.
// Each section starts with its own blank line and leaves off its last newline, so any of them can
// be absent without a gap, and the text ends in one newline.
std::string Command::UsageText() {
  InitDefaults();
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  bool subCommands = HasAvailableSubCommands();
  if (subCommands) out += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (const auto& a : aliases) out += ", " + a;
  }
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (subCommands) {
    std::vector<Command*> list = listedCommands(*this);
    std::size_t width = kMinNamePadding;
    for (Command* c : list) width = std::max(width, c->Name().size());
    out += "\n\nAvailable Commands:";
    for (Command* c : list) out += "\n  " + pad(c->Name(), width) + " " + c->shortDesc;
  }
  std::vector<Flag*> local = LocalFlags();
  // FlagUsages ends in a newline; without the trim, two blank lines would come before the next
  // section.
  if (anyListed(local)) out += "\n\nFlags:\n" + TrimRight(detail::FlagUsages(local));
  std::vector<Flag*> inherited = InheritedFlags();
  if (anyListed(inherited)) out += "\n\nGlobal Flags:\n" + TrimRight(detail::FlagUsages(inherited));
  std::vector<Command*> topics = helpTopics(*this);
  if (!topics.empty()) {
    // Topics show their full path, so their column is measured anew and has no least width.
    std::size_t width = 0;
    for (Command* c : topics) width = std::max(width, c->CommandPath().size());
    out += "\n\nAdditional help topics:";
    for (Command* c : topics) out += "\n  " + pad(c->CommandPath(), width) + " " + c->shortDesc;
  }
  if (subCommands) out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return out + "\n";
}

// The long description wins over the short one. A pure help topic, with no run function and no
// children, shows only its description, and without one the result is empty.
std::string Command::HelpText() {
  std::string out;
  std::string description = TrimRight(longDesc.empty() ? shortDesc : longDesc);
  if (!description.empty()) out = description + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageText();
  return out;
}

}  // namespace kivo::cmdtree
