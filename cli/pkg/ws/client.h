// The session client: runs one remote command over a WebSocket connection to the
// desktop application.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/errors/errors.h"
#include "lib/io/io.h"
#include "pkg/ws/context.h"
#include "pkg/ws/message.h"

namespace kivo::ws {

class Conn;

// Opens a connected stream socket to the application's endpoint before the deadline.
using DialFunc =
    std::function<errors::Result<int>(std::chrono::steady_clock::time_point deadline)>;

class Client : public io::Writer {
 public:
  // Connects through the shared API client's endpoint.
  Client();
  // Connects through dial instead, which opens a socket to the application.
  explicit Client(DialFunc dial);

  // Opens the WebSocket on path with the opening handshake (5 s at most).
  errors::Error Connect(const std::string& path);
  // Runs the session to its end; no error when the application closed with 1000.
  errors::Error Run(const RunCommandRequest& request);
  // Closes with 1011 and the error's text, or with 1000 "thanks!" when there is none.
  errors::Error Close(const errors::Error& err);
  // Writes the message's envelope and a line feed as one text message.
  errors::Error Encode(const Context& ctx, const Message& message);
  // Writes the bytes as one text message.
  errors::Error Write(std::string_view bytes) override;

  // The state that the session's tasks share; it outlives a task that is abandoned.
  struct Shared {
    std::shared_ptr<Conn> ws;
    std::mutex mu;  // held for every message written
  };

 private:
  DialFunc dial_;
  std::shared_ptr<Shared> s_;
};

// "ws://api" joined with path, redundant slashes removed; the path part alone.
std::string runTarget(const std::string& path);

}  // namespace kivo::ws
