// Finding the command for the words given and running it in order: flags, help,
// argument checks, hooks, required flags, run, post-run.
#include <algorithm>

#include "cmdtree.h"
#include "complete.h"
#include "help.h"
#include "parse.h"
#include "quote.h"

namespace kivo::cmdtree {

namespace {

// The index of the first word that is neither a flag nor a flag's value, or npos. Flags
// are read as cmd knows them; "--" ends the search.
std::size_t firstWord(Command& cmd, const Args& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") return std::string::npos;
    // A lone "-" is an ordinary word, not a flag.
    if (w.size() > 1 && w[0] == '-') {
      // Skips the flag's value too, so that it is not mistaken for a command name.
      if (detail::TakesNextWord(cmd, w)) ++i;
      continue;
    }
    return i;
  }
  return std::string::npos;
}

std::string suggestionText(const Command& cmd, std::string_view typed) {
  std::vector<std::string> names = cmd.SuggestionsFor(typed);
  // The text begins with a blank line because it is appended to an error message; with no
  // suggestions nothing is added.
  if (names.empty()) return "";
  std::string text = "\n\nDid you mean this?\n";
  for (const auto& n : names) text += "\t" + n + "\n";
  return text;
}

Error unknownCommand(const Command& cmd, const std::string& word) {
  return errors::New("unknown command " + Quote(word) + " for " + Quote(cmd.CommandPath()) +
                     suggestionText(cmd, word));
}

Error requiredFlags(Command& cmd) {
  std::vector<Flag*> all = cmd.LocalFlags();
  std::vector<Flag*> inherited = cmd.InheritedFlags();
  all.insert(all.end(), inherited.begin(), inherited.end());
  // Local and inherited flags are sorted together so the message lists missing names in one
  // alphabetical run.
  std::sort(all.begin(), all.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
  std::string missing;
  for (Flag* f : all) {
    // A default value does not satisfy the requirement; the flag must have been set.
    if (!f->Required() || f->Changed()) continue;
    if (!missing.empty()) missing += ", ";
    missing += Quote(f->Name());
  }
  if (missing.empty()) return {};
  return errors::New("required flag(s) " + missing + " not set");
}

}  // namespace

// Walks down one command per matching word. For "--debug api g" the first round removes "api" and
// moves to that command; "g" names no child there, so the walk ends with rest as "--debug g".
Command* Command::Find(const Args& words, Args& rest) {
  Command* cmd = this;
  rest = words;
  for (;;) {
    // The default flags must exist before firstWord reads the words, as it asks about flags as
    // this command knows them.
    cmd->initDefaultFlags();
    std::size_t i = firstWord(*cmd, rest);
    if (i == std::string::npos) break;
    Command* child = cmd->FindChild(rest[i]);
    if (child == nullptr) break;
    // Only the command's name goes; flags typed before it stay in rest, and the command finally
    // found parses them.
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    cmd = child;
  }
  return cmd;
}

Command* Command::FindChecked(const Args& words, Args& rest, Error& err) {
  Command* cmd = Find(words, rest);
  err = {};
  // Only a root without an argument rule rejects a stray word here. Deeper commands leave that to
  // execute, which looks at help flags first.
  if (cmd->parent_ == nullptr && !cmd->args && cmd->HasSubCommands()) {
    std::size_t i = firstWord(*cmd, rest);
    if (i != std::string::npos) err = unknownCommand(*cmd, rest[i]);
  }
  return cmd;
}

void Command::InitDefaults() {
  Root().initDefaultCommands();
  initDefaultFlags();
}

// Can be called repeatedly: once the flags exist, or a parent's persistent flag has the name,
// nothing is added. A letter already in use is left to its owner, and the default flag then has
// only its long name.
void Command::initDefaultFlags() {
  completeDeferred();  // its own flags first: the defaults take only what is left
  if (LookupFlag("help") == nullptr) {
    std::string letter = LookupShorthandFlag('h') == nullptr ? "h" : "";
    (void)flags_.AddBool("help", letter, false, "help for " + Name());
  }
  if (!version.empty() && LookupFlag("version") == nullptr) {
    std::string letter = LookupShorthandFlag('v') == nullptr ? "v" : "";
    (void)flags_.AddBool("version", letter, false, "version for " + Name());
  }
}

void Command::initDefaultCommands() {
  // The mark is set only when there are sub-commands, so a root that gets its first one later
  // still receives the defaults.
  if (defaultCommandsAdded_ || !HasSubCommands()) return;
  defaultCommandsAdded_ = true;
  // A help command supplied by the program is kept, and helpCommand_ then stays unset.
  if (FindChild("help") == nullptr) helpCommand_ = AddCommand(detail::NewHelpCommand(*this));
  for (bool descriptions : {true, false}) {
    auto complete = detail::NewCompleteCommand(descriptions);
    // The new command is simply dropped when the name is taken.
    if (FindChild(complete->Name()) == nullptr) AddCommand(std::move(complete));
  }
}

// Runs the command on words already stripped of command names. The first error ends the run, so
// postRunE is reached only after a successful run.
Error Command::execute(const Args& words) {
  if (!deprecated.empty())
    (void)ErrOrStderr().Write("Command " + Quote(Name()) + " is deprecated, " + deprecated + "\n");
  initDefaultFlags();

  Args positional;
  if (disableFlagParsing) {
    positional = words;
  } else if (Error err = detail::ParseFlags(*this, words, positional, ErrOrStderr())) {
    return err;
  }

  Flag* help = LookupFlag("help");
  // Answered before the argument checks, hooks and required flags, so "--help" works on an
  // otherwise incomplete line. A help flag of another kind is left to the command.
  if (help != nullptr && help->Kind() == FlagKind::Bool && help->GetBool())
    return OutOrStdout().Write(HelpText());
  if (!version.empty()) {
    // Looks in the local flags only, so a parent's persistent "version" flag does not trigger
    // this.
    Flag* v = flags_.Lookup("version");
    if (v != nullptr && v->Kind() == FlagKind::Bool && v->GetBool())
      return OutOrStdout().Write(Name() + " version " + version + "\n");
  }
  // A pure group prints its help and counts as success.
  if (!Runnable()) return OutOrStdout().Write(HelpText());

  if (args) {
    if (Error err = args(*this, positional)) return err;
  } else if (HasSubCommands() && !positional.empty()) {
    return unknownCommand(*this, positional[0]);
  }

  // Only the nearest persistentPreRunE runs, and those further up are not called. It receives the
  // command being executed, not the one that defines it.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (!c->persistentPreRunE) continue;
    if (Error err = c->persistentPreRunE(*this, positional)) return err;
    break;
  }
  if (preRunE)
    if (Error err = preRunE(*this, positional)) return err;
  // Checked after the hooks, so these have already run when a missing flag is reported.
  if (Error err = requiredFlags(*this)) return err;

  if (runE) {
    if (Error err = runE(*this, positional)) return err;
  } else {
    run(*this, positional);
  }
  if (postRunE) return postRunE(*this, positional);
  return {};
}

Command* Command::ExecuteC(Error& err) {
  // The words are those set on the root, so a call on any sub-command starts again from the top.
  if (parent_ != nullptr) return Root().ExecuteC(err);
  InitDefaults();
  Args rest;
  Command* cmd = FindChecked(hasArgs_ ? argsToParse_ : Args{}, rest, err);
  if (err) {
    // Either the root or the command found can silence the message.
    if (!silenceErrors && !cmd->silenceErrors) {
      (void)ErrOrStderr().Write("Error: " + err.Message() + "\n");
      (void)ErrOrStderr().Write("Run '" + CommandPath() + " --help' for usage.\n");
    }
    return cmd;
  }
  err = cmd->execute(rest);
  if (err) {
    if (!silenceErrors && !cmd->silenceErrors) (void)ErrOrStderr().Write("Error: " + err.Message() + "\n");
    // Usage goes to the output stream, while the error itself goes to the error stream.
    if (!silenceUsage && !cmd->silenceUsage) (void)OutOrStdout().Write(cmd->UsageText() + "\n");
  }
  return cmd;
}

Error Command::Execute() {
  Error err;
  ExecuteC(err);
  return err;
}

}  // namespace kivo::cmdtree
