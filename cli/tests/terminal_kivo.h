// kivo run on a real pseudo-terminal whose master side the test holds.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "session_standin.h"

namespace session_test {

// kivo with the pseudo-terminal as its standard input, output and error.
class TerminalKivo {
 public:
  TerminalKivo(const StandIn& app, std::vector<std::string> args) {
    struct winsize ws {};
    ws.ws_col = 100;
    ws.ws_row = 30;
    harness::RunOptions o = app.Options();
    std::vector<std::string> env = harness::ChildEnvironment(o);
    args.insert(args.begin(), harness::Bin("kivo"));
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~TerminalKivo() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }

  // Reads the terminal until text shows up (true) or ten seconds pass (false).
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return seen_.find(text) != std::string::npos;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  void Type(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }
  // Types s if the terminal still takes it (kivo may be gone already).
  bool TryType(const std::string& s) { return write(master_, s.data(), s.size()) == ssize_t(s.size()); }
  void Resize(int rows, int cols) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  tcflag_t LocalModes() {
    struct termios t;
    tcgetattr(master_, &t);
    return t.c_lflag;
  }
  // Exit status, or 128 + signal, or -1 when kivo is still running after the limit;
  // drains the terminal meanwhile and calls poke every 100 ms.
  int Wait(const std::function<void()>& poke = {},
           std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    const auto start = std::chrono::steady_clock::now();
    auto lastPoke = start;
    while (std::chrono::steady_clock::now() - start < limit) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        drain();  // what kivo wrote last may still wait in the terminal
        return status_;
      }
      if (poke && std::chrono::steady_clock::now() - lastPoke >= std::chrono::milliseconds(100)) {
        poke();
        lastPoke = std::chrono::steady_clock::now();
      }
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
          seen_.append(buf, static_cast<std::size_t>(n));
        } else {
          // The terminal has closed; kivo is on its way out.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    }
    return -1;
  }
  const std::string& Seen() const { return seen_; }

 private:
  // Reads what the terminal still holds once kivo is gone: the end of its output, then the
  // end of the file (or an error, as a closed terminal reads).
  void drain() {
    char buf[4096];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) return;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string seen_;
};

}  // namespace session_test
