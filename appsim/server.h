// The stand-in's HTTP server: one listening socket, one thread per connection.
#pragma once

#include <atomic>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "appsim/records.h"
#include "appsim/scenario.h"
#include "appsim/upgrade.h"

namespace appsim {

struct ServerOptions {
  // "unix" with a socket path, or "tcp" with host:port.
  std::string network = "unix";
  std::string address;
  std::optional<std::filesystem::path> commands;
  Scenario scenario;
  UpgradeHandler upgrade;
  LogFunc log;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false with a reason on failure.
  bool Listen(std::string& error);
  // The endpoint setting that reaches this server ("unix:///run/x.sock", "tcp://127.0.0.1:9000").
  std::string Endpoint() const;
  // Accepts connections until stopFd becomes readable, then closes every connection,
  // waits for their threads and removes the socket file.
  void Serve(int stopFd);

 private:
  struct Connection;
  void Reap(bool all);

  ServerOptions options_;
  int listenFd_ = -1;
  std::string boundAddress_;
  dev_t socketDev_ = 0;
  ino_t socketIno_ = 0;
  std::atomic<bool> stopping_{false};
  Records records_;
  std::mutex connMu_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace appsim
