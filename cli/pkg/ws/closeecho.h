// The socket layer under the WebSocket stream of conn.cpp. It passes every read and write on,
// with one change: the WebSocket layer answers a close frame from the application with the
// application's code alone, while the answer must echo its code and its reason. Once told
// what the application's close frame held (Expect), the layer writes the answer with both in
// place of the layer's own.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace kivo::ws {

class CloseEchoSocket {
 public:
  using Socket = boost::asio::generic::stream_protocol::socket;
  using executor_type = Socket::executor_type;

  explicit CloseEchoSocket(Socket socket) : socket_(std::move(socket)), random_(std::random_device{}()) {}

  executor_type get_executor() { return socket_.get_executor(); }
  Socket& next_layer() { return socket_; }

  // The application's close frame has arrived with this code (0: none) and reason; the
  // WebSocket layer's answer, which it writes next, goes out with both.
  void Expect(std::uint16_t code, std::string_view reason) {
    // The layer answers a frame without code with 1000, any other with its code.
    layerCode_ = code == 0 ? 1000 : code;
    std::string payload;
    if (code != 0) {
      payload.push_back(static_cast<char>(code >> 8));
      payload.push_back(static_cast<char>(code & 0xff));
      payload.append(reason);
    }
    // A client's frames are masked (RFC 6455 5.3).
    std::array<unsigned char, 4> mask;
    for (auto& b : mask) b = static_cast<unsigned char>(random_());
    answer_.assign({'\x88', static_cast<char>(0x80 | payload.size())});
    answer_.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    for (std::size_t i = 0; i < payload.size(); ++i) answer_.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (answer_.empty() || !IsLayerAnswer(buffers)) {
      socket_.async_write_some(buffers, std::forward<Handler>(handler));
      return;
    }
    const std::size_t replaced = boost::asio::buffer_size(buffers);
    auto executor = boost::asio::get_associated_executor(handler, socket_.get_executor());
    sent_ = std::move(answer_);  // kept until the write has finished
    answer_.clear();
    boost::asio::async_write(
        socket_, boost::asio::buffer(sent_),
        boost::asio::bind_executor(executor, [h = std::forward<Handler>(handler), replaced](
                                                 boost::system::error_code ec, std::size_t) mutable {
          std::move(h)(ec, ec ? 0 : replaced);
        }));
  }

 private:
  // The layer's answer: one masked close frame holding exactly the expected code.
  template <class Buffers>
  bool IsLayerAnswer(const Buffers& buffers) const {
    std::array<unsigned char, 8> frame;
    if (boost::asio::buffer_size(buffers) != frame.size()) return false;
    boost::asio::buffer_copy(boost::asio::buffer(frame), buffers);
    if (frame[0] != 0x88 || frame[1] != 0x82) return false;
    const unsigned code = (static_cast<unsigned>(frame[6] ^ frame[2]) << 8) | (frame[7] ^ frame[3]);
    return code == layerCode_;
  }

  Socket socket_;
  std::minstd_rand random_;
  std::uint16_t layerCode_ = 0;
  std::string answer_;  // the answer to write in place of the layer's, once expected
  std::string sent_;
};

// The WebSocket layer closes the socket below through these.
inline void teardown(boost::beast::role_type role, CloseEchoSocket& s, boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, s.next_layer(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, CloseEchoSocket& s, Handler&& handler) {
  boost::beast::websocket::async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

}  // namespace kivo::ws
