// A peer for tests that answers every request on a UNIX socket with bytes of the test's
// choosing, so that answers no well-behaved server would give can be tried.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/api/listener_test.h"

namespace kivo::api::testing {

class RawPeer {
 public:
  // answer writes to the connection through send (which returns false once the client has
  // gone); it runs once per request, after the request's head has been read.
  using Answer = std::function<void(const std::function<bool(std::string_view)>& send)>;

  explicit RawPeer(Answer answer) : answer_(std::move(answer)) {
    thread_ = std::thread([this] { Serve(); });
  }

  ~RawPeer() {
    stop_ = true;
    listener_.Stop();
    thread_.join();
  }

  std::string Setting() const { return listener_.Setting(); }

 private:
  void Serve() {
    while (!stop_) {
      int fd = listener_.Accept();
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
  TestListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A peer that writes the same bytes for every request and then closes the connection.
inline RawPeer::Answer Fixed(std::string bytes) {
  return [bytes = std::move(bytes)](const auto& send) { send(bytes); };
}

}  // namespace kivo::api::testing
