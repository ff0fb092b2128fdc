// Endpoint settings and the connection factory of the API client.
//
// Every connection of the client goes to one configured endpoint, whatever host a
// request names. This header has no networking-library types, so that other packages
// (the WebSocket client) can open a connection to the same endpoint cheaply: they take
// the descriptor of a Conn and adopt it into their own socket type.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "lib/errors/errors.h"
#include "pkg/api/url.h"

namespace kivo::api {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

extern const errors::Error ErrUnsupportedScheme;   // "unsupported api url scheme"
extern const errors::Error ErrMissingPort;         // "missing port in address"
extern const errors::Error ErrNamedPipes;          // "named pipes are not supported on this system"
extern const errors::Error ErrIOTimeout;           // "i/o timeout": a dial ran past its deadline

// A connected, bidirectional stream socket. Owns its descriptor.
class Conn {
 public:
  Conn() = default;
  Conn(int fd, int family) : fd_(fd), family_(family) {}
  ~Conn();
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  int Fd() const { return fd_; }
  // AF_UNIX, AF_INET or AF_INET6.
  int Family() const { return family_; }
  // Gives up ownership of the descriptor (blocking mode, close-on-exec set).
  int Release();

 private:
  int fd_ = -1;
  int family_ = 0;
};

// The connection factory: connects to the endpoint, bounded by the deadline.
using DialFunc = std::function<errors::Result<Conn>(Deadline deadline)>;

// An endpoint setting in URL form.
struct dialURL {
  URL url;
  // The address to dial: a socket path for unix, host:port (or host:scheme) otherwise.
  errors::Result<std::string> address() const;
};

// The endpoint used when KIVO_CLI_API_SOCKET is unset or empty, as a unix:// setting:
// $XDG_RUNTIME_DIR/kivo-cli.sock, else $HOME/.kivo/kivo-cli.sock.
errors::Result<std::string> DefaultSetting();
// The socket path of that default.
errors::Result<std::string> DefaultSocketPath();

// The "dialcontex: %w" link of a failed dial: the endpoint could not be reached (nothing
// listens, refused, unknown address, deadline while connecting).
class DialError : public errors::Node {
 public:
  using errors::Node::Node;
};
// True when err, through any wrapping, is a failure to reach the endpoint rather than an
// answer from it.
bool Unreachable(const errors::Error& err);

// Chooses the connection factory for an endpoint setting.
errors::Result<DialFunc> NewDialContext(const std::string& setting);

// A plain socket dial ("unix" or "tcp"); errors read "dial unix /x: connect: ...".
errors::Result<Conn> Dial(const std::string& network, const std::string& address,
                          Deadline deadline);

// Opens a connection through the shared API client's factory (the same endpoint and the
// same "dialcontex: %w" errors as its requests). Fails with ErrClientNotInitialized when
// no shared client exists.
extern const errors::Error ErrClientNotInitialized;  // "api client not initialized"
errors::Result<Conn> DialEndpoint(Deadline deadline);

}  // namespace kivo::api
