// appsim: plays the Kivo desktop application on the local API endpoint.
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "appsim/server.h"
#include "appsim/session/session.h"

namespace {

// A raw string, so the \r\n in the last example is printed as typed, as a JSON file needs it. The
// text must not hold a closing parenthesis directly followed by a double quote, which would end
// it.
const char* kUsage = R"(Usage: appsim [options]

Plays the Kivo desktop application on the local API endpoint, so that kivo and
extension commands can be tried without the application. Runs in the foreground,
logs every request to standard error, and stops on SIGINT or SIGTERM (removing
its socket).

Options:
  --listen ENDPOINT   where to listen: unix:///path/to.sock, tcp://host:port,
                      or a socket path. Default: $KIVO_CLI_API_SOCKET when set,
                      else kivo's default endpoint, $XDG_RUNTIME_DIR/kivo-cli.sock
                      or $HOME/.kivo/kivo-cli.sock
  --commands PATH     descriptor file or folder served on GET /commands; a
                      folder is searched at any depth for .json, .yaml and .yml
                      files, read again when they change. A .json file holds one
                      descriptor object or a list of them, a YAML file one
                      descriptor per document.
  --scenario FILE     JSON scenario file (below)
  -h, --help          show this text

Built-in paths:
  GET  /commands            {"commands": [...]} from --commands (empty without)
  POST /telemetry           keeps the usage record, logs it, answers 200
  GET  /run-command         WebSocket upgrade: a remote session (see the
                            "session" member of the scenario)
  GET  /_appsim/requests    every request received so far, as JSON
  GET  /_appsim/telemetry   every usage record received so far, as JSON
  POST /_appsim/reset       forgets both lists (each keeps its last 10000)
  anything else             404, unless a scenario route answers it

Scenario file: a JSON object. Its "routes" list is tried in order before the
built-in paths (so a route may also take over /commands or /telemetry); the
first route that matches answers. Other members are read by the session side.
Route members:
  "path"        exact request path (query ignored), or
  "prefix"      every path beginning with this text
  "method"      only this method (default: any)
  "status"      status code (default 200; 302 with "redirect")
  "body"        body text, or
  "json"        a JSON value sent as the body (content type application/json)
  "contentType" Content-Type (default text/plain; charset=utf-8 when there is
                a body); "" sends none
  "headers"     object of further header fields
  "gzip"        true: the body is sent gzip-compressed
  "delayMs"     wait this long before answering
  "redirect"    Location of a redirect
  "endless"     true: a chunked body that never ends, the body text repeated
                every "intervalMs" (default 1000)
  "hang"        true: never answer
  "raw"         bytes written as they are instead of an answer (for malformed
                responses); the connection then closes
  "close"       true: close the connection after answering
Example:
  {"routes": [
    {"path": "/version", "json": {"version": "1.2.3"}},
    {"path": "/slow", "delayMs": 3000, "body": "late"},
    {"path": "/old", "redirect": "/version", "status": 301},
    {"path": "/broken", "raw": "HTTP/1.1 abc\r\n\r\n"}
  ]}
)";

// Held for a whole line, so that calls from different threads do not mix their output.
std::mutex logMu;

void LogLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMu);
  std::fprintf(stderr, "appsim: %s\n", line.c_str());
  std::fflush(stderr);
}

// Gives main its exit status 1. Usage errors are written "Fail(...), 2", where the comma operator
// drops the 1 and returns 2.
int Fail(const std::string& message) {
  LogLine(message);
  return 1;
}

// The forms of kivo's KIVO_CLI_API_SOCKET: unix:///path (percent escapes decoded) or
// tcp://host:port, and a socket path that begins with "/" or ".".
bool ParseEndpoint(const std::string& text, std::string& network, std::string& address, std::string& error) {
  if (text.starts_with("/") || text.starts_with(".")) {
    network = "unix";
    address = text;
    return true;
  }
  if (text.starts_with("tcp://")) {
    network = "tcp";
    address = text.substr(6);
    // "[::1]" has colons but no port, which the closing bracket shows. With no colon at all the
    // first test already decides, so back() is not called on an empty address.
    if (address.rfind(':') == std::string::npos || address.back() == ']') {
      return error = text + ": missing port in address", false;
    }
    return true;
  }
  if (!text.starts_with("unix://") || text.find('/', 7) == std::string::npos) {
    return error = text + ": not unix:///path, tcp://host:port or a socket path", false;
  }
  network = "unix";
  const std::string path = text.substr(text.find('/', 7));
  address.clear();
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      address += path[i];
      continue;
    }
    // Both digits are checked first because std::stoi also takes signs and leading spaces, and
    // throws when it finds no number. The cast is needed because isxdigit is undefined for
    // negative char values.
    if (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      return error = text + ": invalid URL escape \"" + path.substr(i, 3) + "\"", false;
    }
    // "%20" gives 32, a space; i then moves over the two digits and the loop steps on from there.
    address += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return true;
}

// Where kivo looks with no setting; empty when neither variable is set.
std::string DefaultSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A variable set to nothing counts as unset, so an empty XDG_RUNTIME_DIR falls through to HOME.
  if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/kivo-cli.sock";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.kivo/kivo-cli.sock";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  appsim::ServerOptions options;
  std::string listen, commands, scenarioPath;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves i onto it, so that the loop does not
    // read it as an option. False when the option comes last. The value is not looked at: in
    // "--listen --commands" the endpoint text is "--commands".
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--listen") {
      if (!value(listen)) return Fail("--listen needs a value"), 2;
    } else if (a == "--commands") {
      if (!value(commands)) return Fail("--commands needs a value"), 2;
      options.commands = commands;
    } else if (a == "--scenario") {
      if (!value(scenarioPath)) return Fail("--scenario needs a value"), 2;
    } else {
      std::fprintf(stderr, "appsim: unknown argument %s\n\n%s", a.c_str(), kUsage);
      return 2;
    }
  }

  std::string error;
  // The option wins, then KIVO_CLI_API_SOCKET, then the default path; only for the default is the
  // parent folder made here.
  if (listen.empty()) {
    const char* env = std::getenv("KIVO_CLI_API_SOCKET");
    if (env != nullptr && *env != '\0') {
      listen = env;
    } else {
      listen = DefaultSocketPath();
      if (listen.empty()) return Fail("no default endpoint: neither XDG_RUNTIME_DIR nor HOME is set");
      // $HOME/.kivo may not exist yet; it holds only the socket, so owner-only.
      std::filesystem::path dir = std::filesystem::path(listen).parent_path();
      std::error_code ec;
      // mkdir makes one level only, so $HOME itself must exist; if it does not, startup ends here
      // with the folder's name.
      if (!std::filesystem::exists(dir, ec) && mkdir(dir.c_str(), 0700) != 0) {
        return Fail("cannot create " + dir.string());
      }
    }
  }
  if (!ParseEndpoint(listen, options.network, options.address, error)) return Fail("--listen: " + error);
  // Must be set before MakeHandler below, which is given the log.
  options.log = LogLine;
  try {
    if (!scenarioPath.empty()) options.scenario = appsim::LoadScenario(scenarioPath);
    // Comes after LoadScenario because the handler is built from the scenario's document. It is
    // made without a scenario file too, then from the document ServerOptions starts with.
    options.upgrade = appsim::session::MakeHandler(options.scenario.document, options.log);
  } catch (const std::exception& e) {
    return Fail(scenarioPath + ": " + e.what());
  }
  // Checks only that the path exists; no descriptor is parsed at this point.
  if (options.commands && !std::filesystem::exists(*options.commands)) {
    return Fail("--commands: " + options.commands->string() + " does not exist");
  }

  // Termination signals arrive on a descriptor that the accept loop watches.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A signal must be blocked to be read from a signalfd; otherwise SIGINT would simply end the
  // process. Threads inherit the mask of the thread that starts them, so this has to come before
  // the server is created.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a peer that has left would otherwise end the process; with SIGPIPE ignored the
  // write returns an error instead.
  signal(SIGPIPE, SIG_IGN);
  int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) return Fail("signalfd failed");

  // The options are moved into the server, so nothing below may read them.
  appsim::Server server(std::move(options));
  if (!server.Listen(error)) return Fail(error);
  // Printed only after Listen succeeded, so a script can wait for this line. The flush matters
  // when stdout is a pipe, where the line would otherwise sit in the buffer.
  std::printf("appsim: listening on %s\n", server.Endpoint().c_str());
  std::fflush(stdout);
  server.Serve(stopFd);
  LogLine("stopped");
  return 0;
}
