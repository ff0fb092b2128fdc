// A small fixed command tree built from the library, for the real-shell completion tests.
//   cmdtree-demo completion bash|zsh|fish|powershell   prints the script
//   cmdtree-demo __complete WORDS... TOCOMPLETE        what the scripts call
#include <cstdio>

#include "lib/cmdtree/cmdtree.h"

using namespace kivo;
using namespace kivo::cmdtree;

namespace {

// The candidates that begin with the typed text.
CompletionFunc values(std::vector<std::string> list, unsigned directive) {
  // The list is captured by copy because the callback runs long after the arguments are gone. With
  // the extension bit the candidates are file extensions, not words, so the typed text must not
  // filter them: "--file c" still answers json and yaml.
  return [list, directive](Command&, const Args&, const std::string& toComplete) {
    Completions out;
    out.directive = directive;
    for (const auto& v : list)
      if (directive & DirectiveFilterFileExt || v.rfind(toComplete, 0) == 0) out.candidates.push_back(v);
    return out;
  };
}

// Every candidate whatever was typed, as a fixed list of a flag's values is offered; the
// shell narrows it down.
CompletionFunc everyValue(std::vector<std::string> list, unsigned directive) {
  return [list, directive](Command&, const Args&, const std::string&) { return Completions{list, directive}; };
}

Command* add(Command& parent, const char* use, const char* shortDesc) {
  // The tree owns the command from here on; the returned pointer stays usable as long as the root
  // lives.
  auto* cmd = parent.AddCommand(std::make_unique<Command>(use));
  cmd->shortDesc = shortDesc;
  cmd->run = [](Command& c, const Args&) { (void)c.OutOrStdout().Write("ran " + c.CommandPath() + "\n"); };
  return cmd;
}

}  // namespace

int main(int argc, char** argv) {
  Command root("cmdtree-demo");
  root.shortDesc = "Completion test tree";
  (void)root.PersistentFlags().AddBool("debug", "", false, "Enable debug output");

  auto* completion = add(root, "completion", "Generate auto-completion script");
  completion->validArgs = {"bash", "zsh", "fish", "powershell"};
  // Reading args[0] below, and falling through to PowerShell for the last name, both rely on this
  // check letting through just one word out of validArgs.
  completion->args = MatchAll({ExactArgs(1), OnlyValidArgs()});
  // add() has set a run function; it is cleared so that runE is the only handler.
  completion->run = nullptr;
  completion->runE = [](Command& cmd, const Args& args) -> Error {
    io::Writer& out = io::Stdout();
    if (args[0] == "bash") return cmd.GenBashCompletion(out);
    if (args[0] == "zsh") return cmd.GenZshCompletion(out);
    if (args[0] == "fish") return cmd.GenFishCompletion(out);
    return cmd.GenPowerShellCompletion(out);
  };

  add(root, "version", "Display version");
  add(root, "verify", "Verify the setup");
  add(root, "secret", "Not for completion")->hidden = true;
  auto* open = add(root, "open", "Open the application");
  (void)open->Flags().AddBool("no-wait", "w", false, "don't wait for the app to start");

  auto* greet = add(root, "greet [name]", "Greet someone");
  // The text after the tab is the description. The blank inside a name makes each shell script
  // show how it quotes.
  greet->validArgs = {"Ada Lovelace\tfirst programmer", "Alan Turing\tcodebreaker", "bob"};

  auto* api = add(root, "api", "API commands");
  api->run = nullptr;
  // Hidden itself, yet its subcommands still complete once "api" is typed.
  api->hidden = true;
  auto* get = add(*api, "get [url]", "API GET request");
  // "api fe" can only complete through this alias.
  get->aliases = {"fetch"};
  (void)get->Flags().AddString("output", "o", "json", "Output format. One of: json|yaml|raw");
  (void)get->RegisterFlagCompletion("output", everyValue({"yaml", "json", "raw"}, DirectiveNoFileComp | DirectiveKeepOrder));
  (void)get->Flags().AddString("file", "", "", "input file");
  (void)get->RegisterFlagCompletion("file", values({"json", "yaml"}, DirectiveFilterFileExt));
  (void)get->Flags().AddString("dir", "", "", "work folder");
  (void)get->RegisterFlagCompletion("dir", values({}, DirectiveFilterDirs));
  (void)get->Flags().AddString("name", "", "", "a name, no file names");
  (void)get->RegisterFlagCompletion("name", values({}, DirectiveNoFileComp));
  (void)get->Flags().AddString("prefix", "", "", "a prefix, no space after it");
  (void)get->RegisterFlagCompletion("prefix", values({"pre-"}, DirectiveNoSpace | DirectiveNoFileComp));

  root.SetArgs(Args(argv + 1, argv + argc));
  // A failure becomes status 1, on which the zsh script gives up.
  return root.Execute() ? 1 : 0;
}
