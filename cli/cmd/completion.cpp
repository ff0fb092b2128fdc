/*
 * Prints the shell completion script for the one shell named as argument, generated from the root
 * command so that it covers all subcommands. The help text is filled in once, when the command is
 * built. Argument checks are declared on the command and are what the run function relies on when
 * it reads its argument and picks a generator.
 */
#include "builtins.h"
#include "internal/version/version.h"

namespace kivo::cmd {

namespace {

// The help text, with the program name filled in at every "%[1]s".
std::string CompletionHelp(const std::string& name) {
  const std::string tmpl = R"(To load completions:

Bash:

  # In the current shell:
  $ source <(%[1]s completion bash)

  # In every new shell, write the script once:
  # Linux:
  $ %[1]s completion bash > /etc/bash_completion.d/%[1]s
  # macOS (Homebrew):
  $ %[1]s completion bash > $(brew --prefix)/etc/bash_completion.d/%[1]s

Zsh:

  # If completion is not enabled in your shell yet, enable it once:
  $ echo "autoload -U compinit; compinit" >> ~/.zshrc

  # In every new shell, write the script once to the first folder of the function path:
  $ %[1]s completion zsh > "${fpath[1]}/_%[1]s"

  # Then start a new shell.

fish:

  $ %[1]s completion fish | source

  # In every new shell, write the script once:
  $ %[1]s completion fish > ~/.config/fish/completions/%[1]s.fish

PowerShell:

  PS> %[1]s completion powershell | Out-String | Invoke-Expression

  # In every new shell, write the script once:
  PS> %[1]s completion powershell > %[1]s.ps1
  # and source that file from your PowerShell profile.
)";
  // Matched as a whole, so the "[1]" in the zsh line's fpath is left alone.
  const std::string placeholder = "%[1]s";
  std::string out;
  std::size_t pos = 0;
  // Copies the text before each placeholder, then the name. For "$ %[1]s completion" and the name
  // "kivo", the hit is at 2, so "$ " and "kivo" are appended and the search resumes at 7. Only the
  // template is searched, so a name containing the placeholder could not cause a loop.
  for (std::size_t hit; (hit = tmpl.find(placeholder, pos)) != std::string::npos; pos = hit + placeholder.size()) {
    out.append(tmpl, pos, hit - pos);
    out += name;
  }
  // Adds the text after the last placeholder, or the whole template if there was none.
  out.append(tmpl, pos);
  return out;
}

}  // namespace

std::unique_ptr<cmdtree::Command> NewCompletionCommand() {
  auto cmd = std::make_unique<cmdtree::Command>("completion");
  cmd->shortDesc = "Generate auto-completion script";
  cmd->longDesc = CompletionHelp(version::RootName);
  cmd->disableFlagsInUseLine = true;
  // Keep in step with the chain in runE: a shell listed only here would pass the check, match no
  // branch and end successfully with no output.
  cmd->validArgs = {"bash", "zsh", "fish", "powershell"};
  // Both checks must pass, which makes args[0] below valid and one of the listed names.
  cmd->args = cmdtree::MatchAll({cmdtree::ExactArgs(1), cmdtree::OnlyValidArgs()});
  cmd->runE = [](cmdtree::Command& c, const cmdtree::Args& args) -> errors::Error {
    // The script covers the whole tree and goes to the process's standard output.
    cmdtree::Command& root = c.Root();
    io::Writer& out = io::Stdout();
    errors::Error err;
    const std::string& shell = args[0];
    if (shell == "bash") err = root.GenBashCompletion(out);
    else if (shell == "zsh") err = root.GenZshCompletion(out);
    else if (shell == "fish") err = root.GenFishCompletion(out);
    else if (shell == "powershell") err = root.GenPowerShellCompletion(out);
    if (err) return errors::Wrap("failed to generate completions", err);
    return {};
  };
  return cmd;
}

}  // namespace kivo::cmd
