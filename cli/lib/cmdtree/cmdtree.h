// The command tree: nested commands, typed flags, positional-argument rules, hooks,
// help and usage output, and the completion protocol that shell scripts call back into.
//
// Commands own their sub-commands. Streams are borrowed: a command's input, output and
// error streams must outlive its use; unset streams are inherited from the parent, and
// at the root fall back to the process's standard streams.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/io/io.h"

namespace kivo::cmdtree {

using errors::Error;
using Args = std::vector<std::string>;

class Command;

// ---- Completion -------------------------------------------------------------------

// Directive bits returned with completion candidates (the ":N" line).
enum Directive : unsigned {
  DirectiveDefault = 0,
  DirectiveError = 1,
  DirectiveNoSpace = 2,
  DirectiveNoFileComp = 4,
  DirectiveFilterFileExt = 8,
  DirectiveFilterDirs = 16,
  DirectiveKeepOrder = 32,
};

struct Completions {
  // "value" or "value\tdescription".
  std::vector<std::string> candidates;
  unsigned directive = DirectiveDefault;
};

// Candidates for the word being completed, given the positional arguments so far.
using CompletionFunc =
    std::function<Completions(Command& cmd, const Args& args, const std::string& toComplete)>;

// ---- Flags ------------------------------------------------------------------------

enum class FlagKind { String, Bool, Int };

class Flag {
 public:
  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }  // "" or one ASCII letter
  const std::string& Usage() const { return usage_; }
  FlagKind Kind() const { return kind_; }
  // "string", "bool" or "int".
  const char* KindName() const;
  // The default as text ("false", "0", or the text).
  const std::string& DefValue() const { return defValue_; }
  // The current value as text.
  const std::string& Value() const { return value_; }
  // True once the command line (or Set) gave the flag a value.
  bool Changed() const { return changed_; }
  bool Hidden() const { return hidden_; }
  const std::string& Deprecated() const { return deprecated_; }
  const std::string& ShorthandDeprecated() const { return shorthandDeprecated_; }
  bool Required() const { return required_; }

  // Parses text for this flag's kind and stores it in canonical form ("true", decimal
  // digits); marks the flag changed. The error is the bare parse failure
  // (`parsing "x": invalid syntax`); the parser wraps it as
  // `invalid argument "x" for "-n, --count" flag: parsing "x": invalid syntax`.
  Error Set(std::string_view text);

  bool GetBool() const;
  std::int64_t GetInt() const;
  const std::string& GetString() const { return value_; }

  void SetHidden(bool hidden) { hidden_ = hidden; }
  void SetDeprecated(std::string text) { deprecated_ = std::move(text); }
  void SetShorthandDeprecated(std::string text) { shorthandDeprecated_ = std::move(text); }
  void SetRequired(bool required) { required_ = required; }
  void SetCompletion(CompletionFunc fn) { completion_ = std::move(fn); }
  const CompletionFunc& Completion() const { return completion_; }

 private:
  friend class FlagSet;
  Flag(FlagKind kind, std::string name, std::string shorthand, std::string def, std::string usage);

  FlagKind kind_;
  std::string name_, shorthand_, usage_, defValue_, value_;
  bool changed_ = false, hidden_ = false, required_ = false;
  std::string deprecated_, shorthandDeprecated_;
  CompletionFunc completion_;
};

// Refused definitions return this error, wrapped with the offending name or letter.
extern const Error ErrFlagExists;       // a second flag with a taken name or shorthand
extern const Error ErrInvalidShorthand; // a shorthand that is not one ASCII character
extern const Error ErrInvalidFlagName;  // an empty name, or one starting with "-" or holding "="

// Reads an integer the way flags take them: an optional sign, then decimal, 0x, 0o, 0b or
// a leading 0 for octal, with underscores allowed between digits. Errors read
// `parsing "TEXT": invalid syntax` or `parsing "TEXT": value out of range`.
errors::Result<std::int64_t> ParseInt(std::string_view text);
// Reads 1, t, T, TRUE, true, True and their false counterparts 0, f, F, FALSE, false, False.
errors::Result<bool> ParseBool(std::string_view text);

class FlagSet {
 public:
  errors::Result<Flag*> AddString(std::string name, std::string shorthand, std::string def,
                                  std::string usage);
  errors::Result<Flag*> AddBool(std::string name, std::string shorthand, bool def, std::string usage);
  errors::Result<Flag*> AddInt(std::string name, std::string shorthand, std::int64_t def,
                               std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char letter) const;
  // What adding a flag of this name and shorthand to an empty set refuses: an invalid name
  // or shorthand (the errors above), or none.
  static Error CheckDefinition(std::string_view name, std::string_view shorthand);
  // In ascending order of name, as help lists them.
  std::vector<Flag*> Sorted() const;
  bool Empty() const { return flags_.empty(); }
  // True when some flag would be listed in help (not hidden, not deprecated).
  bool HasVisible() const;

 private:
  errors::Result<Flag*> Add(FlagKind kind, std::string name, std::string shorthand, std::string def,
                            std::string usage);
  std::vector<std::unique_ptr<Flag>> flags_;
  // A set may hold a hundred thousand flags: names are found by hash, letters directly.
  // The keys are the flags' own names, which never change. The letter table is made with
  // the first shorthand: most of the hundreds of sets in a tree have none.
  std::unordered_map<std::string_view, Flag*> byName_;
  std::unique_ptr<std::array<Flag*, 128>> byLetter_;
};

// ---- Positional-argument rules ------------------------------------------------------

using ArgsRule = std::function<Error(Command& cmd, const Args& args)>;

ArgsRule NoArgs();                      // "unknown command %q for %q"
ArgsRule ArbitraryArgs();
ArgsRule ExactArgs(int n);              // "accepts %d arg(s), received %d"
ArgsRule MaximumNArgs(int n);           // "accepts at most %d arg(s), received %d"
ArgsRule MinimumNArgs(int n);           // "requires at least %d arg(s), only received %d"
ArgsRule RangeArgs(int min, int max);   // "accepts between %d and %d arg(s), received %d"
ArgsRule OnlyValidArgs();               // "invalid argument %q for %q"
ArgsRule MatchAll(std::vector<ArgsRule> rules);

// ---- Commands -----------------------------------------------------------------------

// A plain run function cannot fail; an error-returning one can. Only one is set at a time.
using RunFunc = std::function<void(Command& cmd, const Args& args)>;
using RunEFunc = std::function<Error(Command& cmd, const Args& args)>;
// Pre-run and post-run hooks; callers read the current one and replace it with a wrapper.
using HookFunc = std::function<Error(Command& cmd, const Args& args)>;

class Command {
 public:
  Command() = default;
  explicit Command(std::string use) : use(std::move(use)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Settings, set before execution.
  std::string use;  // first word is the name
  std::vector<std::string> aliases;
  std::vector<std::string> suggestFor;
  std::string shortDesc;
  std::string longDesc;
  std::string example;
  std::string deprecated;  // non-empty: deprecated with this text
  std::string version;     // non-empty: adds --version (and -v when free)
  bool hidden = false;
  bool silenceErrors = false;
  bool silenceUsage = false;
  bool disableFlagParsing = false;
  bool disableFlagsInUseLine = false;
  std::vector<std::string> validArgs;
  CompletionFunc validArgsFunction;
  ArgsRule args;  // unset: any argument for a runnable command, unknown-command for a group

  RunFunc run;
  RunEFunc runE;
  HookFunc preRunE;
  HookFunc postRunE;
  HookFunc persistentPreRunE;
  // What the command adds to itself only once it is needed: its own flags and the hooks
  // that come with them, for a command among hundreds that most runs never use. Runs once,
  // before anything reads those flags or hooks; must not fail.
  std::function<void(Command& cmd)> deferred;

  // Tree.
  std::string Name() const;
  bool HasAlias(std::string_view name) const;
  bool NameOrAlias(std::string_view name) const { return Name() == name || HasAlias(name); }
  // Names from the root, separated by blanks ("kivo api get").
  std::string CommandPath() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  bool Runnable() const { return run != nullptr || runE != nullptr; }
  bool HasSubCommands() const { return !children_.empty(); }
  // Listed in help and offered by completion: not hidden, not deprecated, not the
  // built-in help command, and runnable or with such sub-commands of its own.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  // Sub-commands in the order they were added.
  std::vector<Command*> Commands() const;
  Command* AddCommand(std::unique_ptr<Command> child);
  std::unique_ptr<Command> RemoveCommand(Command* child);
  // The direct sub-command with this name or alias.
  Command* FindChild(std::string_view nameOrAlias) const;
  // Walks words from this command, skipping flags and their values; returns the deepest
  // command reached and the words left once the command names are taken out.
  Command* Find(const Args& words, Args& rest);
  // Find, and at the root with sub-commands and an unset rule, a first word that names no
  // command is the error `unknown command "WORD" for "PATH"` with suggestions.
  Command* FindChecked(const Args& words, Args& rest, Error& err);
  // Names of available sub-commands close to a mistyped word (edit distance <= 2, prefix,
  // or suggestFor).
  std::vector<std::string> SuggestionsFor(std::string_view typed) const;

  // Flags.
  FlagSet& Flags() {  // local
    completeDeferred();
    return flags_;
  }
  FlagSet& PersistentFlags() { return persistentFlags_; }  // inherited by sub-commands
  // A flag by name: local, own persistent, then the ancestors' persistent flags.
  Flag* LookupFlag(std::string_view name);
  // The same search by one-letter shorthand.
  Flag* LookupShorthandFlag(char letter);
  // Flags as help lists them, each in ascending order of name: the command's own
  // (local and own persistent), and those inherited from the ancestors' persistent sets
  // (a name defined nearer hides the same name further up).
  std::vector<Flag*> LocalFlags();
  std::vector<Flag*> InheritedFlags();
  // Mark a local or persistent flag required/hidden/deprecated; errors when absent.
  Error MarkFlagRequired(std::string_view name);
  Error MarkFlagHidden(std::string_view name);
  Error MarkFlagDeprecated(std::string_view name, std::string text);
  Error MarkFlagShorthandDeprecated(std::string_view name, std::string text);
  Error RegisterFlagCompletion(std::string_view name, CompletionFunc fn);
  // Typed reads; an error when the flag is absent or of another kind.
  errors::Result<std::string> GetString(std::string_view name);
  errors::Result<bool> GetBool(std::string_view name);
  errors::Result<std::int64_t> GetInt(std::string_view name);

  // Streams.
  void SetIn(io::Reader* in) { in_ = in; }
  void SetOut(io::Writer* out) { out_ = out; }
  void SetErr(io::Writer* err) { err_ = err; }
  // This command's own, else the nearest ancestor's, else the process's.
  io::Reader& InOrStdin();
  io::Writer& OutOrStdout();
  io::Writer& ErrOrStderr();
  // Only this command's own setting (nullptr when inherited).
  io::Writer* OwnOut() const { return out_; }

  // Execution (on the root). Without SetArgs the process's arguments are not read:
  // the list is empty.
  void SetArgs(Args args) { argsToParse_ = std::move(args); hasArgs_ = true; }
  // Finds the command, parses, checks, runs hooks; prints errors and usage as configured.
  // Returns the command that ran (or failed) and the error.
  Command* ExecuteC(Error& err);
  Error Execute();

  // Help and usage texts. The usage text is the help text without the description.
  std::string HelpText();
  std::string UsageText();
  // The use line as printed under "Usage:".
  std::string UseLine() const;
  // Adds the built-in `help` and the hidden completion commands to the root (once, when
  // the root has sub-commands), and the `--help` (and `--version`) flags to this command.
  // Execution, help and completion call it; callers need not.
  void InitDefaults();

  // Completion scripts for the program (named after the root). Each script asks the
  // program itself for candidates (`__complete`, `__completeNoDesc` for bash) at
  // completion time, so it covers the whole tree as it is then, extensions included.
  Error GenBashCompletion(io::Writer& out);
  Error GenZshCompletion(io::Writer& out);
  Error GenFishCompletion(io::Writer& out);
  Error GenPowerShellCompletion(io::Writer& out);

 private:
  // Runs deferred, if still pending.
  void completeDeferred() {
    if (!deferred) return;
    auto pending = std::move(deferred);
    deferred = nullptr;
    pending(*this);
  }

  // The first child of each name, so that a command with many children finds one by hash.
  void reindexChildren();

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::unordered_map<std::string, Command*> childByName_;
  FlagSet flags_;
  FlagSet persistentFlags_;
  io::Reader* in_ = nullptr;
  io::Writer* out_ = nullptr;
  io::Writer* err_ = nullptr;
  Args argsToParse_;
  bool hasArgs_ = false;
  bool defaultCommandsAdded_ = false;
  Command* helpCommand_ = nullptr;  // the built-in `help` command, on the root

  void initDefaultFlags();
  void initDefaultCommands();
  Error execute(const Args& words);
};

}  // namespace kivo::cmdtree
