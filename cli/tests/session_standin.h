// The application stand-in as a background process for the remote-session tests.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace session_test {

class StandIn {
 public:
  // commands: the descriptor list served on /commands; scenario: the scenario document.
  StandIn(const nlohmann::json& commands, const nlohmann::json& scenario) {
    socket_ = (dir_.path() / "api.sock").string();
    const std::string cmds = dir_.Write("commands.json", commands.dump()).string();
    const std::string scen = dir_.Write("scenario.json", scenario.dump()).string();
    log_ = (dir_.path() / "appsim.log").string();
    std::filesystem::create_directories(dir_.path() / "config");
    pid_ = fork();
    if (pid_ == 0) {
      FILE* f = std::fopen(log_.c_str(), "w");
      if (f) dup2(fileno(f), 2);
      const std::string bin = harness::Bin("appsim");
      const std::string listen = "unix://" + socket_;
      execl(bin.c_str(), bin.c_str(), "--listen", listen.c_str(), "--commands", cmds.c_str(),
            "--scenario", scen.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once the socket accepts a connection; bounded to five seconds.
    for (int i = 0; i < 500; ++i) {
      if (accepting()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the stand-in did not come up:\n" + Log());
  }
  ~StandIn() {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }

  // The environment that points kivo at this stand-in and at an empty configuration.
  harness::RunOptions Options() const {
    harness::RunOptions o;
    o.env["KIVO_CLI_API_SOCKET"] = "unix://" + socket_;
    o.env["XDG_CONFIG_HOME"] = (dir_.path() / "config").string();
    o.timeoutSeconds = 30;
    return o;
  }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The data of the last start message the stand-in received.
  nlohmann::json LastStart() const {
    const std::string log = Log();
    const std::string mark = "session: start ";
    auto at = log.rfind(mark);
    if (at == std::string::npos) return nullptr;
    auto end = log.find('\n', at);
    return nlohmann::json::parse(log.substr(at + mark.size(), end - at - mark.size()));
  }
  const std::string& socketPath() const { return socket_; }
  const harness::TempDir& dir() const { return dir_; }

 private:
  bool accepting() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  harness::TempDir dir_;
  std::string socket_;
  std::string log_;
  pid_t pid_ = -1;
};

}  // namespace session_test
