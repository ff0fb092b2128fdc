// The HTTP/1.1 client of the API: requests over connections from one connection factory.
//
// No proxy, no client-wide timeout: every request carries its own deadline, which bounds
// connecting, sending, receiving and the reading of the response body. Idle connections
// are kept and reused; redirects are followed (at most 10); gzip is offered and decoded;
// an https URL runs TLS, verified against the system's certificates, over the endpoint
// connection (the TLS library is loaded on the first one). The networking library stays
// inside transport.cpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/io/io.h"
#include "pkg/api/dialer.h"
#include "pkg/api/url.h"

namespace kivo::api {

// "context deadline exceeded": the request's deadline passed.
extern const errors::Error ErrDeadlineExceeded;
// "unexpected EOF": the connection ended inside a message.
extern const errors::Error ErrUnexpectedEOF;

struct Header {
  std::string name;
  std::string value;
};

// Header fields in order; names compare without regard to case.
class Headers {
 public:
  // The first value, or empty.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name.
  void Set(const std::string& name, const std::string& value);
  void Add(const std::string& name, const std::string& value);
  void Del(std::string_view name);
  const std::vector<Header>& All() const { return fields_; }

 private:
  std::vector<Header> fields_;
};

struct Request {
  std::string method;
  URL url;
  Headers header;
  // The body: none, in memory (sent with Content-Length), or a stream (sent chunked).
  std::optional<std::string> memoryBody;
  io::Reader* streamBody = nullptr;
  Deadline deadline = Clock::now() + std::chrono::seconds(60);
  // Run once, when the request has been written and before its answer is awaited: work
  // that goes on while the other side prepares the answer. A retry or a redirect does not
  // run it again; a request that is never written does not run it.
  std::function<void()> whileAnswering;
};

class Response {
 public:
  Response() = default;
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  int statusCode = 0;
  std::string status;  // "200 OK"
  std::string proto;   // "HTTP/1.1"
  Headers header;

  io::Reader& Body() { return *body_; }
  // Takes the body away (to wrap it); the response is left with an empty one.
  std::unique_ptr<io::Reader> TakeBody();
  // Replaces the body (a dump puts an in-memory copy back); the old one is closed.
  void SetBody(std::unique_ptr<io::Reader> body);
  // Closes the body; a connection whose response was read to its end goes back to the pool.
  void Close();

 private:
  friend class Client;
  std::unique_ptr<io::Reader> body_;
};

// Waits until the descriptor has data (or its end) to read, or fails with
// ErrDeadlineExceeded once the deadline passes.
errors::Error WaitReadable(int fd, Deadline deadline);

class Client {
 public:
  explicit Client(DialFunc dial);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and follows redirects. Errors read `Get "http://api/x": cause`.
  // The request is taken over (its body may be consumed).
  errors::Result<std::unique_ptr<Response>> Do(Request request);

  // The request line and header fields exactly as Do writes them, ending in a blank line.
  static std::string WireHead(const Request& request);

  // A new connection from the client's factory.
  errors::Result<Conn> Dial(Deadline deadline) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kivo::api
