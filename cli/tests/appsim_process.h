// Runs build/bin/appsim in the background for tests, on a socket in a fresh directory.
// Header-only, so that unit tests beside the code and end-to-end tests can share it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_base.h"

namespace appsim_test {

namespace fs = std::filesystem;

inline std::string AppsimBinary() { return std::string(KIVO_BIN_DIR) + "/appsim"; }

// Connects to a UNIX socket; -1 when nothing listens.
inline int ConnectUnix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request over a fresh connection; returns the whole answer (head and body).
inline std::string RawExchange(const std::string& socketPath, const std::string& request) {
  int fd = ConnectUnix(socketPath);
  if (fd < 0) throw std::runtime_error("appsim not reachable at " + socketPath);
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t w = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (w <= 0) break;
    sent += static_cast<std::size_t>(w);
  }
  std::string answer;
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    answer.append(buf, static_cast<std::size_t>(r));
  }
  close(fd);
  return answer;
}

class AppsimProcess {
 public:
  struct Options {
    std::string scenario;  // JSON text; empty: none
    std::string commands;  // --commands path; empty: none
    std::string socketPath;  // empty: a socket in the process's own directory
  };

  explicit AppsimProcess(Options options = {}) : options_(std::move(options)) {
    std::string pattern = (harness::TempBase() / "appsim-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    socket_ = options_.socketPath.empty() ? (dir_ / "api.sock").string() : options_.socketPath;
    Start();
  }

  ~AppsimProcess() {
    Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  AppsimProcess(const AppsimProcess&) = delete;
  AppsimProcess& operator=(const AppsimProcess&) = delete;

  const std::string& SocketPath() const { return socket_; }
  std::string Endpoint() const { return "unix://" + socket_; }
  const fs::path& Dir() const { return dir_; }

  // Stops with the signal and returns the exit status (128 + signal when killed).
  int Stop(int sig = SIGTERM) {
    if (pid_ <= 0) return status_;
    kill(pid_, sig);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  // The body of a GET answered by appsim itself.
  std::string Get(const std::string& path) const {
    std::string answer = RawExchange(socket_, "GET " + path + " HTTP/1.1\r\nHost: api\r\nConnection: close\r\n\r\n");
    auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
  }
  nlohmann::json Requests() const { return nlohmann::json::parse(Get("/_appsim/requests")); }
  nlohmann::json Telemetry() const { return nlohmann::json::parse(Get("/_appsim/telemetry")); }
  void Reset() const { RawExchange(socket_, "POST /_appsim/reset HTTP/1.1\r\nHost: api\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"); }

  // Everything appsim logged so far.
  std::string Log() const {
    std::ifstream in(dir_ / "appsim.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  void Start() {
    std::vector<std::string> args = {AppsimBinary(), "--listen", socket_};
    if (!options_.scenario.empty()) {
      fs::path scenario = dir_ / "scenario.json";
      std::ofstream(scenario) << options_.scenario;
      args.push_back("--scenario");
      args.push_back(scenario.string());
    }
    if (!options_.commands.empty()) {
      args.push_back("--commands");
      args.push_back(options_.commands);
    }
    std::string log = (dir_ / "appsim.log").string();
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Ready once it accepts a connection; a failed start ends the wait early.
    for (int i = 0; i < 1000; ++i) {
      int fd = ConnectUnix(socket_);
      if (fd >= 0) {
        close(fd);
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("appsim exited at start: " + Log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("appsim did not start listening");
  }

  Options options_;
  fs::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace appsim_test
