// A peer for tests that answers every request on a UNIX socket with bytes of the test's
// choosing, so that answers no well-behaved server would give can be tried.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kivo::api::testing {

class RawPeer {
 public:
  // answer writes to the connection through send (which returns false once the client has
  // gone); it runs once per request, after the request's head has been read.
  using Answer = std::function<void(const std::function<bool(std::string_view)>& send)>;

  explicit RawPeer(Answer answer) : answer_(std::move(answer)) {
    // A short private directory keeps the socket path within its limit whatever TMPDIR is.
    char dir[] = "/tmp/kivo-peer-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    path_ = dir_ + "/s";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen on " + path_);
    }
    thread_ = std::thread([this] { Serve(); });
  }

  ~RawPeer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    std::filesystem::remove_all(dir_);
  }

  std::string Setting() const { return "unix://" + path_; }

 private:
  void Serve() {
    while (!stop_) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1) head.push_back(c);
      answer_([fd](std::string_view bytes) {
        while (!bytes.empty()) {
          ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          if (n <= 0) return false;
          bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
      });
      close(fd);
    }
  }

  Answer answer_;
  std::string dir_, path_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A peer that writes the same bytes for every request and then closes the connection.
inline RawPeer::Answer Fixed(std::string bytes) {
  return [bytes = std::move(bytes)](const auto& send) { send(bytes); };
}

}  // namespace kivo::api::testing
