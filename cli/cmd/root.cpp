#include "root.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "builtins.h"
#include "cmd/descriptors.h"
#include "cmd/api.h"
#include "cmd/jq.h"
#include "cmd/reader_gone.h"
#include "internal/version/version.h"
#include "lib/log/log.h"
#include "lib/xdg/xdg.h"
#include "pkg/api/client.h"
#include "pkg/api/telemetry.h"
#include "pkg/telemetry/reporter.h"

namespace kivo::cmd {

namespace {

// Fixed from the raw arguments before parsing; read only by initLogging.
bool debugSwitch = false;
bool traceSwitch = false;

// Set by the standard loader when the application's endpoint could not be reached, so that
// a mistyped or missing extension command can say that the application is not running.
bool apiUnreachable = false;

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

errors::Error RootPersistentPreRun(cmdtree::Command& cmd, const cmdtree::Args&) {
  if (!api::ClientExists() || cmd.HasSubCommands()) return {};
  std::string path = cmd.CommandPath();
  auto blank = path.find(' ');
  telemetry::Get().SetAction(blank == std::string::npos ? std::string() : path.substr(blank + 1));
  std::string exe = ExecutablePath();
  setenv(version::EnvPrefix, exe.empty() ? version::RootName : exe.c_str(), 1);
  return {};
}

// Output that could not be written (a full disk, a stream not open for writing) fails the
// run, whether or not the command looked at its writes. The completion script goes to the
// process's standard output whatever the run's output stream is.
errors::Error OutputFailure(const io::Writer& out) {
  if (errors::Error failed = out.Failure()) return failed;
  return io::Stdout().Failure();
}

}  // namespace

bool hasLevel(std::string_view level, const Args& args) {
  const std::string flag = "--" + std::string(level);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with(flag)) continue;
    if (arg.ends_with("=false")) return false;
    if (arg.ends_with("=true")) return true;
    if (i + 1 == args.size()) return true;
    if (args[i + 1] == "false") return false;
    return true;
  }
  std::string name = std::string(version::EnvPrefix) + "_" + std::string(level);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  const char* value = std::getenv(name.c_str());
  return value != nullptr && std::string_view(value) == "true";
}

void initLogging(io::Writer& w) {
  // Debug wins when both are asked for.
  if (debugSwitch) log::SetLevel(log::Level::Debug);
  else if (traceSwitch) log::SetLevel(log::Level::Trace);
  else log::SetLevel(log::Level::Info);
  log::SetOutput(&w);
}

std::unique_ptr<cmdtree::Command> NewRootCommand(const Args& args, io::Reader& in, io::Writer& out,
                                                 io::Writer& errOut) {
  auto root = std::make_unique<cmdtree::Command>(version::RootName);
  root->shortDesc = "Kivo CLI";
  root->SetArgs(args);
  root->SetIn(&in);
  root->SetOut(&out);
  root->SetErr(&errOut);
  root->persistentPreRunE = RootPersistentPreRun;
  (void)root->PersistentFlags().AddBool("debug", "", false, "Enable debug output");
  (void)root->PersistentFlags().AddBool("trace", "", false, "Enable trace output");
  (void)root->MarkFlagHidden("trace");
  root->AddCommand(NewAPICommand());
  root->AddCommand(NewCompletionCommand());
  root->AddCommand(NewEnvCommand());
  root->AddCommand(NewOpenCommand());
  root->AddCommand(NewVersionCommand());
  return root;
}

plugin::Commands loadDescriptors(const PluginRoot& root) {
  // The files are read while the application prepares its list, or after it, when the
  // request could not be sent.
  std::optional<errors::Result<plugin::Commands>> fromFS;
  const auto readFiles = [&fromFS, &root] { fromFS = plugin::CommandsFromFS(root); };
  auto fromAPI = plugin::CommandsFromAPI(readFiles);
  if (!fromFS) readFiles();
  plugin::Commands all;
  if (!fromAPI.ok()) {
    apiUnreachable = api::Unreachable(fromAPI.err());
    log::Debug("load plugin configurations from kivo API: " + errors::Text(fromAPI.err()));
  } else {
    all = std::move(fromAPI).value();
  }
  if (!fromFS->ok()) {
    log::Debug("configuring file based plugins failed: " + errors::Text(fromFS->err()));
  } else {
    all.insert(all.end(), fromFS->value().begin(), fromFS->value().end());
  }
  return all;
}

void ExecuteC(const Args& args, io::Reader& in, io::Writer& out, io::Writer& errOut, const ExitFunc& exit,
              const DescriptorLoader& loader, const PluginRoot& pluginRoot) {
  telemetry::Reporter& reporter = telemetry::Get();
  reporter.Start(in, out);

  if (jqShortCut(args)) {
    runJQ(args, in, exit);
    return;
  }

  debugSwitch = hasLevel("debug", args);
  traceSwitch = hasLevel("trace", args);
  initLogging(errOut);
  apiUnreachable = false;

  auto root = NewRootCommand(args, in, out, errOut);
  plugin::Commands descriptors = loader(pluginRoot);
  const std::size_t pluginCount = descriptors.size();
  log::Trace("processing " + std::to_string(pluginCount) + " plugin configurations");
  plugin::Sort(descriptors);
  if (auto failure = plugin::AttachAll(std::move(descriptors), *root)) {
    log::Error("failed to initialize plugin '" + failure->descriptor + "': " + failure->err.Message());
    exit(1);
    return;
  }
  reporter.SetMetadata("pluginCount", std::to_string(pluginCount));

  errors::Error err = root->Execute();
  if (!err) {
    // The parser printed the errors that commands returned; this one it never saw.
    err = OutputFailure(out);
    if (err) (void)errOut.Write("Error: " + err.Message() + "\n");
  }

  reporter.End(!err);
  api::SendTelemetry(reporter.payload());
  telemetry::Reset();
  if (err && (!api::ClientExists() || apiUnreachable) && err.Message().starts_with("unknown command")) {
    (void)io::Stderr().Write("The command may belong to a Kivo extension, but Kivo is not running\n");
  }
  // Called while the tree, with the descriptors it keeps, still exists: a process that ends
  // here never spends time taking hundreds of commands apart.
  exit(err ? 1 : 0);
}

PluginRoot DefaultPluginRoot() {
  if (const char* env = std::getenv("KIVO_CLI_PLUGIN_ROOT"); env != nullptr && *env != '\0') {
    return std::filesystem::path(env);
  }
  return xdg::ConfigFile("kivo/cli/plugins");
}

namespace {

// Ends the program without destroying its static objects: the stdin relay of a remote
// session is never waited for and may still be using them, and tearing them down would only
// cost time. Everything kivo writes goes to its descriptors unbuffered.
[[noreturn]] void EndProcess(int status) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();  // it would otherwise run from the exit handlers skipped here
#endif
  std::_Exit(status);
}

}  // namespace

void Execute(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  Args args(argv + std::min(argc, 1), argv + argc);
  // The jq pass-through keeps jq's own ways with a reader that went away.
  if (!jqShortCut(args)) EndQuietlyWhenReaderGoes();
  ExecuteC(args, io::Stdin(), io::Stdout(), io::Stderr(), EndProcess, loadDescriptors,
           DefaultPluginRoot());
}

}  // namespace kivo::cmd
