// kivo against an endpoint that accepts and then stalls: it answers nothing, answers one byte a
// second, or sends a body without end. Each exchange ends at kivo's own deadline for it (60 s
// for a plain request, 5 s for a session's handshake) with the deadline's error and status 1.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using std::chrono::milliseconds;

constexpr int kRequestDeadlineSeconds = 60;
constexpr int kHandshakeDeadlineSeconds = 5;
// Start-up, the descriptor listing and the usage upload, all answered at once, fit in this.
constexpr int kMarginSeconds = 15;

enum class Stall { Silent, OneByteASecond, EndlessBody };

const char* Name(Stall s) {
  switch (s) {
    case Stall::Silent: return "silent";
    case Stall::OneByteASecond: return "one byte a second";
    case Stall::EndlessBody: return "endless body";
  }
  return "";
}

// A tiny HTTP endpoint on a UNIX socket. It lists one remote command on GET /commands and
// takes the usage upload on POST /telemetry, both at once; every other request stalls.
class StallingEndpoint {
 public:
  explicit StallingEndpoint(Stall stall) : stall_(stall), path_((dir_.path() / "api.sock").string()) {
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_, 16) != 0) {
      throw std::runtime_error("cannot listen at " + path_);
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~StallingEndpoint() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    close(listen_);
  }
  StallingEndpoint(const StallingEndpoint&) = delete;
  StallingEndpoint& operator=(const StallingEndpoint&) = delete;

  harness::RunOptions Options(int timeoutSeconds) const {
    harness::RunOptions o;
    o.env["KIVO_CLI_API_SOCKET"] = "unix://" + path_;
    o.env["KIVO_CLI_PLUGIN_ROOT"] = (dir_.path() / "plugins").string();
    o.timeoutSeconds = timeoutSeconds;
    return o;
  }
  // The request lines of the stalled requests.
  std::vector<std::string> Stalled() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stalled_;
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] {
        Serve(fd);
        close(fd);
      });
    }
  }

  // Waits, in short steps so that stopping is seen; false when the client has gone or the
  // endpoint stops.
  bool Hold(int fd, milliseconds time) {
    for (auto end = std::chrono::steady_clock::now() + time; std::chrono::steady_clock::now() < end;) {
      if (stopping_) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char scratch[4096];
        if (recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) return false;
      }
    }
    return !stopping_;
  }

  bool Send(int fd, const std::string& data) {
    return send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }

  // The request head, and as many body bytes as Content-Length names; "" when the client left.
  std::string ReadRequest(int fd) {
    std::string data;
    char buf[4096];
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (stopping_) return "";
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return "";
      data.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t length = 0;
    if (auto at = data.find("Content-Length: "); at != std::string::npos && at < headEnd) {
      length = std::stoul(data.substr(at + 16));
    }
    while (data.size() < headEnd + 4 + length) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return "";
      data.append(buf, static_cast<std::size_t>(n));
    }
    return data.substr(0, headEnd);
  }

  void Serve(int fd) {
    const std::string head = ReadRequest(fd);
    const std::string line = head.substr(0, head.find("\r\n"));
    if (line.empty()) return;
    if (line.rfind("GET /commands ", 0) == 0) {
      Answer(fd, "application/json", R"({"commands":[{"use":"remote"}]})");
    } else if (line.rfind("POST /telemetry ", 0) == 0) {
      Answer(fd, "text/plain", "");
    } else {
      {
        std::lock_guard<std::mutex> lock(mu_);
        stalled_.push_back(line);
      }
      StallOn(fd, head.find("Upgrade: websocket") != std::string::npos);
    }
  }

  void Answer(int fd, const std::string& type, const std::string& body) {
    Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
  }

  void StallOn(int fd, bool upgrade) {
    switch (stall_) {
      case Stall::Silent:
        while (Hold(fd, milliseconds(1000))) {
        }
        return;
      case Stall::OneByteASecond: {
        const std::string head = upgrade ? "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nX-Slow: "
                                         : "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Slow: ";
        for (std::size_t i = 0; Send(fd, i < head.size() ? head.substr(i, 1) : "a") && Hold(fd, milliseconds(1000)); ++i) {
        }
        return;
      }
      case Stall::EndlessBody: {
        if (!Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
        const std::string chunk = "400\r\n" + std::string(1023, 'x') + "\n\r\n";
        while (Send(fd, chunk) && Hold(fd, milliseconds(10))) {
        }
        return;
      }
    }
  }

  harness::TempDir dir_;
  const Stall stall_;
  const std::string path_;
  int listen_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // only the acceptor adds to it
  mutable std::mutex mu_;
  std::vector<std::string> stalled_;
};

struct Case {
  Stall stall;
  std::vector<std::string> args;
  int deadlineSeconds;
  std::string wantErr;
};

// Runs every case at once, each on its own endpoint, so that the deadlines pass side by side.
void ExpectEachEndsAtItsDeadline(const std::vector<Case>& cases) {
  std::vector<std::unique_ptr<StallingEndpoint>> endpoints;
  std::vector<std::future<harness::RunResult>> runs;
  for (const Case& c : cases) {
    endpoints.push_back(std::make_unique<StallingEndpoint>(c.stall));
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), harness::Bin("kivo"));
    runs.push_back(std::async(std::launch::async, harness::Run, argv,
                              endpoints.back()->Options(c.deadlineSeconds + kMarginSeconds)));
  }
  int ended = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    harness::RunResult r = runs[i].get();
    const std::string what = std::string(Name(cases[i].stall)) + ": kivo " + cases[i].args[0];
    EXPECT_FALSE(r.timedOut) << what << " outlived its deadline";
    EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
    EXPECT_NE(r.err.find(cases[i].wantErr), std::string::npos) << what << "\n" << r.err;
    EXPECT_EQ(endpoints[i]->Stalled().size(), 1u) << what << ": one stalled request, no retry";
    ended += !r.timedOut && r.status == 1;
  }
  std::printf("stalled endpoint figures: %d of %zu stalled exchanges ended by kivo's deadline\n", ended, cases.size());
  testing::Test::RecordProperty("stalled_exchanges", static_cast<int>(cases.size()));
  testing::Test::RecordProperty("ended_by_deadline", ended);
}

TEST(StalledEndpoint, PlainRequestEndsAtItsDeadline) {
  const std::string stalled = "Error: api get failed: client request: Get \"http://api/x\": context deadline exceeded";
  ExpectEachEndsAtItsDeadline({
      {Stall::Silent, {"api", "get", "/x"}, kRequestDeadlineSeconds, stalled},
      {Stall::OneByteASecond, {"api", "get", "/x"}, kRequestDeadlineSeconds, stalled},
      {Stall::EndlessBody, {"api", "get", "/x"}, kRequestDeadlineSeconds,
       "Error: api get failed: read response body: context deadline exceeded"},
  });
}

TEST(StalledEndpoint, SessionHandshakeEndsAtItsDeadline) {
  const std::string stalled =
      "Error: ws client connect: websocket dial: failed to WebSocket dial: the socket was closed due to a timeout";
  ExpectEachEndsAtItsDeadline({
      {Stall::Silent, {"remote"}, kHandshakeDeadlineSeconds, stalled},
      {Stall::OneByteASecond, {"remote"}, kHandshakeDeadlineSeconds, stalled},
  });
}

}  // namespace
