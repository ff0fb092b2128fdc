// An Asio stream that runs TLS over another stream, so that Beast's HTTP code runs over it
// unchanged. Every byte goes through the next layer's own operations: its deadline bounds
// each step of the handshake, of a read and of a write, and its errors come through.
// One operation at a time, as an HTTP/1.1 client does.
#pragma once

#include <cstddef>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include "pkg/api/tls_error.h"
#include "pkg/api/tls_session.h"

namespace kivo::api::tls {

template <class NextLayer>
class Stream {
 public:
  using executor_type = typename NextLayer::executor_type;

  Stream(NextLayer& next, Session session) : next_(next), session_(std::move(session)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }

  // Completes with (error_code).
  template <class Token>
  auto async_handshake(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        Op<Session::Call::handshake>(*this, nullptr, 0), token, next_);
  }

  // Reads into the first non-empty buffer; completes with (error_code, bytes read). The
  // peer's closing alert ends the stream with eof, a connection that ends without it with
  // StreamError::truncated.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    auto buffer = First<boost::asio::mutable_buffer>(buffers);
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        Op<Session::Call::read>(*this, buffer.data(), buffer.size()), token, next_);
  }

  // Writes from the first non-empty buffer; completes with (error_code, bytes written).
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    auto buffer = First<boost::asio::const_buffer>(buffers);
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        Op<Session::Call::write>(*this, const_cast<void*>(buffer.data()), buffer.size()), token, next_);
  }

 private:
  template <class Buffer, class Buffers>
  static Buffer First(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return {};
  }

  // Tries the call; sends what the library wrote before anything else, and receives when
  // the library needs more, until the call is over.
  template <Session::Call call>
  struct Op {
    Op(Stream& s, void* d, std::size_t n) : stream(s), data(d), size(n) {}

    Stream& stream;
    void* data;
    std::size_t size;
    enum class Waiting { nothing, output, input, post } waiting = Waiting::nothing;
    // A completion may not run inside the call that started the operation.
    bool suspended = false;
    Session::Outcome outcome;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      switch (waiting) {
        case Waiting::nothing:
          break;
        case Waiting::output:
          // The library's own failure (whose alert was going out) says more than the send's.
          if (ec) return Finish(self, outcome.finished && outcome.ec ? outcome.ec : ec, 0);
          break;
        case Waiting::input:
          if (ec == boost::asio::error::eof) ec = MakeError(StreamError::truncated);
          if (!ec) ec = stream.session_.Received(n);
          if (ec) return Finish(self, ec, 0);
          outcome.wantsInput = false;
          break;
        case Waiting::post:
          return Complete(self, outcome.ec, outcome.bytes);
      }
      for (;;) {
        boost::asio::const_buffer output = stream.session_.TakeOutput();
        if (output.size() > 0) {
          Wait(Waiting::output);
          return boost::asio::async_write(stream.next_, output, std::move(self));
        }
        if (outcome.finished) return Finish(self, outcome.ec, outcome.bytes);
        if (outcome.wantsInput) {
          Wait(Waiting::input);
          return stream.next_.async_read_some(stream.session_.InputSpace(), std::move(self));
        }
        outcome = stream.session_.Try(call, data, size);
      }
    }

    void Wait(Waiting what) {
      waiting = what;
      suspended = true;
    }

    template <class Self>
    void Finish(Self& self, boost::system::error_code ec, std::size_t n) {
      if (suspended) return Complete(self, ec, n);
      outcome.ec = ec;
      outcome.bytes = n;
      Wait(Waiting::post);
      boost::asio::post(std::move(self));
    }

    template <class Self>
    static void Complete(Self& self, boost::system::error_code ec, std::size_t n) {
      if constexpr (call == Session::Call::handshake) {
        self.complete(ec);
      } else {
        self.complete(ec, n);
      }
    }
  };

  NextLayer& next_;
  Session session_;
};

}  // namespace kivo::api::tls
