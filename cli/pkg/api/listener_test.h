// A listening UNIX socket for test peers, in a private folder that is removed with it. The
// folder sits directly under /tmp, so that the socket path stays within its limit whatever
// TMPDIR is.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kivo::api::testing {

class TestListener {
 public:
  TestListener() {
    char dir[] = "/tmp/kivo-peer-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    path_ = dir_ + "/s";
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) {
      throw std::runtime_error("cannot listen on " + path_);
    }
  }
  ~TestListener() {
    close(fd_);
    std::filesystem::remove_all(dir_);
  }
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;

  // The next connection, or -1 once Stop was called.
  int Accept() const { return accept(fd_, nullptr, nullptr); }
  // Wakes an Accept that waits, and makes every later one fail.
  void Stop() const { shutdown(fd_, SHUT_RDWR); }
  // The endpoint setting that reaches it.
  std::string Setting() const { return "unix://" + path_; }

 private:
  std::string dir_, path_;
  int fd_ = -1;
};

}  // namespace kivo::api::testing
