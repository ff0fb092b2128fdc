// A client WebSocket connection over an already connected socket. Every operation blocks
// the calling thread; reads may run on one thread while writes and the close run on
// others. The WebSocket machinery itself lives on a private I/O thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/errors.h"

namespace kivo::ws {

// Close was asked for after a close frame had been sent, or after the connection ended.
extern const errors::Error ErrAlreadyWroteClose;

struct ConnOptions {
  std::string host = "api";
  std::string target = "/";
  std::string userAgent;
  std::chrono::milliseconds handshakeTimeout{5000};
  std::chrono::milliseconds closeTimeout{5000};
  std::size_t readLimit = 32768;           // longest message read
  std::size_t compressThreshold = 512;     // shortest message compressed
};

// How a read ended when it did not return a message.
struct ReadFailure {
  errors::Error err;
  bool peerClosed = false;  // the peer sent a close frame: code and reason are its
  int code = 0;
  std::string reason;
};

class Conn {
 public:
  // Takes over the connected stream socket fd and runs the opening handshake on it.
  static errors::Result<std::shared_ptr<Conn>> Handshake(int fd, const ConnOptions& options);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // One whole message (text or binary). Reading starts with the first call and then runs
  // ahead of the caller by up to 256 KiB. On failure, the connection is finished.
  bool Read(std::string& message, ReadFailure& failure);
  // One text message, queued behind the ones before it. With wait, returns once it has been
  // written; otherwise as soon as it is queued (a failure then shows on a later write).
  errors::Error WriteText(std::string_view data, bool wait = false);
  // Sends a close frame and waits (bounded) for the answer. A reason longer than a close
  // frame holds is not sent: the frame then carries 1011 alone, and a line saying so goes
  // to standard error.
  errors::Error Close(int code, std::string_view reason);
  // Drops the connection without a close handshake; pending operations end.
  void Shutdown();

  struct Impl;

 private:
  explicit Conn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::ws
