/*
 * Opens the desktop application by handing its URL to the system's opener in a child process. By
 * default the command waits for the opener and turns a non-zero exit or a fatal signal into an
 * error; with the no-wait flag it returns as soon as the child is started.
 */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

#include "builtins.h"
#include "lib/errors/quote.h"

extern char** environ;

namespace kivo::cmd {

namespace {

constexpr const char* kAppURL = "kivo://app";
// The desktop's URL opener, found on the search path.
constexpr const char* kOpener = "xdg-open";

// Starts the opener; with wait, runs it to completion and reports a failing status.
errors::Error OpenURL(const std::string& url, bool wait) {
  // The argument array needs writable characters, so both texts are copied into strings that live
  // until the spawn call is done.
  std::string program = kOpener;
  std::string target = url;
  char* argv[] = {program.data(), target.data(), nullptr};
  // kivo ignores SIGPIPE for its own writes; the opener starts with the usual action.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without this flag the signal set above is not applied, and the child would inherit the ignored
  // SIGPIPE.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  // The spawn call returns its error number instead of setting errno. A failed start is reported
  // even when not waiting.
  if (rc != 0) return errors::New("exec: " + errors::Quote(program) + ": " + errors::SystemText(rc));
  if (!wait) return {};
  int status = 0;
  // A signal handler can interrupt the wait, which is then simply repeated; other errors end it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errors::New(std::string("wait: ") + errors::SystemText(errno));
  }
  // An opener that exits with 3 yields "exit status 3"; status 0 falls through to success.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return errors::New("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return errors::New("signal: " + errors::LowerFirst(strsignal(WTERMSIG(status))));
  return {};
}

}  // namespace

std::unique_ptr<cmdtree::Command> NewOpenCommand() {
  auto cmd = std::make_unique<cmdtree::Command>("open");
  cmd->shortDesc = "Open Kivo desktop application";
  cmd->args = cmdtree::ExactArgs(0);
  (void)cmd->Flags().AddBool("no-wait", "w", false, "don't wait for the app to start");
  cmd->runE = [](cmdtree::Command& c, const cmdtree::Args&) -> errors::Error {
    auto noWait = c.GetBool("no-wait");
    // If the flag cannot be read, the command waits.
    bool wait = !(noWait.ok() && noWait.value());
    if (errors::Error err = OpenURL(kAppURL, wait)) return errors::Wrap("failed to open kivo", err);
    return {};
  };
  return cmd;
}

}  // namespace kivo::cmd
