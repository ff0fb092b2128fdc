/*
 * Works out what a shell may offer for the word being typed. Complete finds the command, then
 * decides whether the word is a flag's value, a flag's name or a positional word, and passes it to
 * flagValues, flagNames or positionalWords. The words before it are parsed first, because
 * flagNames relies on the parse to know which flags were given and the completion functions
 * receive the positional arguments it collects. NewCompleteCommand wraps this in a hidden command
 * that prints the candidates and the directive number.
 */
#include "complete.h"

#include <algorithm>

#include "parse.h"

namespace kivo::cmdtree::detail {

namespace {

// substr stops at the end of s, so a shorter s simply compares unequal; an empty prefix matches
// every word.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The part before the tab, or the whole candidate when it has no tab.
std::string_view valueOf(std::string_view candidate) { return candidate.substr(0, candidate.find('\t')); }

std::string withDescription(const std::string& value, const std::string& description) {
  if (description.empty()) return value;
  // Only the first line is kept, since a line break would start a new candidate in the output.
  return value + "\t" + description.substr(0, description.find('\n'));
}

Completions failed() { return {{}, DirectiveError}; }

// Flags offered for a word that starts with "-": every listed flag not given yet, as
// "--name" and, unless the word already has two dashes, as "-x".
Completions flagNames(Command& cmd, const std::string& toComplete) {
  Completions out;
  out.directive = DirectiveNoFileComp;
  std::vector<Flag*> flags = cmd.LocalFlags();
  std::vector<Flag*> inherited = cmd.InheritedFlags();
  // Each list is sorted by itself and the joined list is not sorted again, so inherited flags come
  // after the local ones: "--debug" follows "--output".
  flags.insert(flags.end(), inherited.begin(), inherited.end());
  for (Flag* f : flags) {
    // Changed() reflects the parse done in Complete: after "-o json", "--output" is not offered
    // again.
    if (f->Hidden() || !f->Deprecated().empty() || f->Changed()) continue;
    std::string name = "--" + f->Name();
    if (startsWith(name, toComplete)) out.candidates.push_back(withDescription(name, f->Usage()));
    if (f->Shorthand().empty() || !f->ShorthandDeprecated().empty() || startsWith(toComplete, "--")) continue;
    std::string letter = "-" + f->Shorthand();
    if (startsWith(letter, toComplete)) out.candidates.push_back(withDescription(letter, f->Usage()));
  }
  return out;
}

Completions flagValues(Command& cmd, Flag& flag, const Args& positional, const std::string& prefix,
                       const std::string& toComplete) {
  // A default Completions carries no directive bits and prints as ":0".
  if (!flag.Completion()) return {};  // no hint: the shell's file names
  Completions out = flag.Completion()(cmd, positional, toComplete);
  // Extensions and a folder are hints for the shell's file completion, not words.
  bool hints = (out.directive & (DirectiveFilterFileExt | DirectiveFilterDirs)) != 0;
  // Candidates replace the whole typed word, so the part up to "=" must be put back: "raw" becomes
  // "--output=raw".
  if (!prefix.empty() && !hints)
    for (auto& c : out.candidates) c = prefix + c;
  return out;
}

// Tries sub-commands, then validArgs; validArgsFunction is asked only when both give nothing, and
// its result, directive included, replaces theirs.
Completions positionalWords(Command& cmd, const Args& positional, const std::string& toComplete) {
  Completions out;
  // Sub-commands fit only as the first positional word.
  if (positional.empty() && cmd.HasSubCommands()) {
    out.directive = DirectiveNoFileComp;
    std::vector<Command*> children = cmd.Commands();
    std::stable_sort(children.begin(), children.end(),
                     [](Command* a, Command* b) { return a->Name() < b->Name(); });
    for (Command* c : children) {
      // IsAvailableCommand is false for the built-in help command, so it is let in by name.
      if (!(c->IsAvailableCommand() || c->Name() == "help") || c->hidden) continue;
      if (startsWith(c->Name(), toComplete)) {
        out.candidates.push_back(withDescription(c->Name(), c->shortDesc));
        continue;
      }
      // Aliases are tried only when the name does not match: "ver" offers "version" alone, "ver-"
      // offers "ver-info".
      for (const auto& alias : c->aliases)
        if (startsWith(alias, toComplete)) out.candidates.push_back(withDescription(alias, c->shortDesc));
    }
  }
  if (!cmd.validArgs.empty()) {
    out.directive = DirectiveNoFileComp;
    for (const auto& v : cmd.validArgs) {
      std::string value(valueOf(v));
      if (!startsWith(value, toComplete)) continue;
      // Offer a value only where the command would take one more argument.
      Args next = positional;
      next.push_back(value);
      // An error from the rule means no room for this value. With ExactArgs(1) and "bash" already
      // typed, next holds two words and nothing is offered.
      if (cmd.args && cmd.args(cmd, next)) continue;
      out.candidates.push_back(v);
    }
  }
  if (out.candidates.empty() && cmd.validArgsFunction) return cmd.validArgsFunction(cmd, positional, toComplete);
  return out;
}

// How the typed words end: after "--" (every word positional, one that starts with "-"
// too), or with a flag that waits for its value, which is then the word to complete.
struct Ending {
  // Set once "--" is read as a word of its own and not as a flag's value.
  bool flagsEnded = false;
  // Set when the last typed word is the flag that still needs a value.
  bool danglingFlag = false;
};

Ending endingOf(Command& cmd, const Args& words) {
  Ending end;
  for (std::size_t i = 0; i < words.size() && !end.flagsEnded; ++i) {
    if (words[i] == "--") {
      end.flagsEnded = true;
    } else if (TakesNextWord(cmd, words[i])) {
      if (i + 1 == words.size()) end.danglingFlag = true;
      // Steps over the value, so in "--filter --output" the second word is not taken for a flag,
      // and a "--" given as a value does not end the flags.
      ++i;
    }
  }
  return end;
}

Flag* flagOfWord(Command& cmd, std::string_view word) {
  if (startsWith(word, "--")) return cmd.LookupFlag(word.substr(2));
  // In a group of letters the last one is the flag that takes the value, hence back(); a lone "-"
  // names no flag.
  return word.size() >= 2 ? cmd.LookupShorthandFlag(word.back()) : nullptr;
}

}  // namespace

Completions Complete(Command& root, const Args& typed, const std::string& toComplete) {
  Args rest;
  // rest keeps the flags and the words that named no command.
  Command* cmd = root.Find(typed, rest);
  // Adds the root's default commands if they are not there yet, so that help can be offered.
  cmd->InitDefaults();

  // Without flag parsing a word with a dash is an ordinary argument.
  if (cmd->disableFlagParsing) return positionalWords(*cmd, rest, toComplete);

  Ending end = endingOf(*cmd, rest);
  Flag* valueFlag = nullptr;
  std::string prefix, word = toComplete;
  if (end.danglingFlag) {
    valueFlag = flagOfWord(*cmd, rest.back());
    // The flag is taken off so that ParseFlags does not meet it without its value.
    rest.pop_back();
  } else if (!end.flagsEnded && startsWith(toComplete, "-") && toComplete.find('=') != std::string::npos) {
    // For "--output=r", eq is 8: the flag is "--output", prefix becomes "--output=" and word
    // becomes "r".
    std::size_t eq = toComplete.find('=');
    valueFlag = flagOfWord(*cmd, std::string_view(toComplete).substr(0, eq));
    if (valueFlag == nullptr) return failed();
    prefix = toComplete.substr(0, eq + 1);
    word = toComplete.substr(eq + 1);
  }

  Args positional;
  // Swallows what ParseFlags writes, keeping it out of the completion output.
  io::Discard quiet;
  if (ParseFlags(*cmd, rest, positional, quiet)) return failed();
  if (valueFlag != nullptr) return flagValues(*cmd, *valueFlag, positional, prefix, word);
  if (!end.flagsEnded && startsWith(toComplete, "-")) return flagNames(*cmd, toComplete);
  return positionalWords(*cmd, positional, toComplete);
}

// Tests each bit in table order: 36 is 4 + 32 and gives the NoFileComp and KeepOrder names joined
// by a comma.
std::string DirectiveNames(unsigned directive) {
  static constexpr std::pair<unsigned, const char*> names[] = {
      {DirectiveError, "ShellCompDirectiveError"},
      {DirectiveNoSpace, "ShellCompDirectiveNoSpace"},
      {DirectiveNoFileComp, "ShellCompDirectiveNoFileComp"},
      {DirectiveFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {DirectiveFilterDirs, "ShellCompDirectiveFilterDirs"},
      {DirectiveKeepOrder, "ShellCompDirectiveKeepOrder"},
  };
  std::string out;
  for (auto [bit, name] : names) {
    if ((directive & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

std::unique_ptr<Command> NewCompleteCommand(bool descriptions) {
  auto cmd = std::make_unique<Command>(std::string(descriptions ? kCompleteCommand : kCompleteNoDescCommand) +
                                       " [command-line]");
  cmd->shortDesc = "Request shell completion choices for the specified command-line";
  cmd->hidden = true;
  // The typed words belong to another command, so flags such as "--debug" must arrive here
  // untouched.
  cmd->disableFlagParsing = true;
  // The last word is the one to complete, possibly empty; without it args.back() and end() - 1
  // below would have nothing to refer to.
  cmd->args = MinimumNArgs(1);
  cmd->runE = [descriptions](Command& self, const Args& args) -> Error {
    Args typed(args.begin(), args.end() - 1);
    Completions result = Complete(self.Root(), typed, args.back());
    std::string out;
    for (const auto& c : result.candidates) {
      std::string line = descriptions ? c : std::string(valueOf(c));
      // A candidate is one line: a description cut at its first line break.
      out += line.substr(0, line.find('\n')) + "\n";
    }
    out += ":" + std::to_string(result.directive) + "\n";
    // Only a failure to write the candidates is reported; the note on the error stream is
    // optional.
    if (Error err = self.OutOrStdout().Write(out)) return err;
    (void)self.ErrOrStderr().Write("Completion ended with directive: " + DirectiveNames(result.directive) + "\n");
    return {};
  };
  return cmd;
}

}  // namespace kivo::cmdtree::detail
