// The run operation of extension commands.
#include "pkg/plugin/run.h"

#include <cstdlib>
#include <filesystem>

#include "lib/log/log.h"
#include "lib/shellwords/shellwords.h"
#include "pkg/plugin/command.h"
#include "pkg/plugin/exec/command.h"
#include "pkg/ws/client.h"

// Runs an extension command in one of two ways, chosen by whether its descriptor has run text.
// With run text, execRun joins the split words, the rendered flags and the user's arguments into
// one command line and starts it through newProcess. Without it, run sends the arguments, flag
// values, environment and working directory over a websocket. Both ways use the node's streams and
// begin by writing the descriptor's Env into this process.
extern char** environ;

namespace kivo::plugin {

ProcessFactory newProcess = [](const std::string& program, const std::vector<std::string>& args) {
  return std::make_unique<proc::Process>(program, args);
};

errors::Result<SplitCommand> splitCmd(const std::string& text) {
  auto words = shellwords::Split(text);
  if (!words.ok()) return errors::Wrap("shell-split command", words.err());
  SplitCommand out;
  std::vector<std::string>& all = words.value();
  // A text without words is no error here: the program stays empty, and execRun fails later, when
  // the process is run.
  if (all.empty()) return out;
  out.program = std::move(all.front());
  out.args.assign(std::make_move_iterator(all.begin() + 1), std::make_move_iterator(all.end()));
  return out;
}

namespace {

void addFlags(std::vector<cmdtree::Flag*> flags, std::map<std::string, json::Value>& out) {
  for (cmdtree::Flag* f : flags) {
    // The first flag stored under a name stays, so the order of the addFlags calls decides which
    // flag hides which.
    if (out.count(f->Name()) != 0) continue;
    switch (f->Kind()) {
      case cmdtree::FlagKind::Int:
        out[f->Name()] = f->GetInt();
        break;
      case cmdtree::FlagKind::Bool:
        out[f->Name()] = f->GetBool();
        break;
      case cmdtree::FlagKind::String:
        out[f->Name()] = f->GetString();
        break;
    }
  }
}

bool forwarded(std::string_view name) {
  return name == "LANG" || name == "TERM" || name.starts_with("LC_") || name.starts_with("KIVO_CLI");
}

}  // namespace

std::map<std::string, json::Value> flagMap(cmdtree::Command& cmd) {
  std::map<std::string, json::Value> out;
  // A local flag hides an inherited one of the same name, as it does on the command line.
  addFlags(cmd.Flags().Sorted(), out);
  // Walks from the node up to the root, so of two persistent flags with one name the nearer one is
  // kept.
  for (cmdtree::Command* c = &cmd; c != nullptr; c = c->Parent()) addFlags(c->PersistentFlags().Sorted(), out);
  return out;
}

std::map<std::string, std::string> envMap(const std::map<std::string, std::string>& descriptorEnv) {
  std::map<std::string, std::string> out = descriptorEnv;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    // Without a "=" there is no name to match. The split is at the first one, so a value may hold
    // more.
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    if (forwarded(name)) out[std::string(name)] = std::string(entry.substr(eq + 1));
  }
  return out;
}

stream::StandardStreams streams(cmdtree::Command& cmd) {
  return stream::StandardStreams{&cmd.InOrStdin(), &cmd.OutOrStdout(), &cmd.ErrOrStderr()};
}

errors::Error Command::run(cmdtree::Command& cmd, const cmdtree::Args& args) const {
  log::Debug("running plugin " + String());
  // Set here and not when the node is built, so that errors found before the run, such as a broken
  // argument rule, still print usage.
  cmd.silenceUsage = true;
  // Replaces variables of the same name and outlasts the command. A local child inherits the
  // entries, and envMap below already finds them in the process environment.
  for (const auto& [name, value] : Env) setenv(name.c_str(), value.c_str(), 1);
  if (!Run.empty()) return execRun(cmd, args);

  // With an error code a vanished working directory does not throw: the request goes out with an
  // empty cwd.
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) cwd.clear();
  ws::Client client;
  log::Debug("connecting to websocket");
  if (auto e = client.Connect("/run-command")) return errors::Wrap("ws client connect", e);
  log::Debug("executing command over websocket");
  ws::RunCommandRequest request{streams(cmd), String(), args, envMap(Env), flagMap(cmd), cwd, RawSTDIN};
  if (auto e = client.Run(request)) return errors::Wrap("run remote command", e);
  return {};
}

errors::Error Command::execRun(cmdtree::Command& cmd, const cmdtree::Args& args) const {
  SplitCommand line;
  auto split = splitCmd(Run);
  if (split.ok()) {
    line = std::move(split).value();
  } else {
    // The failure is logged, not returned: line stays empty, and running a process without a
    // program gives the error the caller sees.
    log::Error("failed to parse run command " + Run + ": " + errors::Text(split.err()));
  }
  for (const auto& f : DecodedFlags) {
    std::string rendered = f->Render(cmd);
    // A rendering is one argument even with a blank in it, as "--name a b"; an empty one adds no
    // argument.
    if (!rendered.empty()) line.args.push_back(std::move(rendered));
  }
  line.args.insert(line.args.end(), args.begin(), args.end());

  std::unique_ptr<proc::Process> process = newProcess(line.program, line.args);
  stream::StandardStreams s = streams(cmd);
  process->in = s.In;
  process->out = s.Out;
  process->err = s.ErrOut;
  if (auto e = process->Run()) return exec::ExitCodeError(e);
  return {};
}

}  // namespace kivo::plugin
