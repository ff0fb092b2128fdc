// The client side of one TLS connection, kept apart from any socket: what the TLS library
// writes for the peer and what the peer sends pass through the session's own buffers, and
// the stream over it (tls_stream.h) moves them with the next layer's operations, so that
// deadlines, cancellation and the socket's error handling stay theirs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "lib/errors/errors.h"

struct ssl_st;
struct bio_st;

namespace kivo::api::tls {

struct Library;

class Session {
 public:
  // A session for host: the peer's certificate is verified against the system's trusted
  // certificates and must be issued for host (a name or an IP address); a name is also
  // sent to the peer (SNI). Loads the TLS library on first use.
  static errors::Result<Session> ForHost(const std::string& host);

  Session() = default;
  ~Session();
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;

  enum class Call { handshake, read, write };

  struct Outcome {
    // The call is over; ec and bytes are its result.
    bool finished = false;
    // The library needs more bytes from the peer before the call can go on.
    bool wantsInput = false;
    boost::system::error_code ec;
    std::size_t bytes = 0;
  };

  // One try at the call: data and size are the caller's buffer for read and write. A call
  // that is neither finished nor wants input has output to send before it is tried again.
  Outcome Try(Call call, void* data, std::size_t size);

  // What the library wrote for the peer, moved into the session's output buffer (empty
  // when nothing waits). The buffer stays valid until the next call of TakeOutput.
  boost::asio::const_buffer TakeOutput();

  // Where bytes from the peer are received, when the last outcome wanted input; then
  // Received hands the library the n bytes that came.
  boost::asio::mutable_buffer InputSpace();
  boost::system::error_code Received(std::size_t n);

 private:
  void Release();

  const Library* lib_ = nullptr;
  ssl_st* ssl_ = nullptr;
  // The peer's side of the pair of buffers that the library reads and writes.
  bio_st* network_ = nullptr;
  std::unique_ptr<char[]> output_;
  std::unique_ptr<char[]> input_;
};

}  // namespace kivo::api::tls
