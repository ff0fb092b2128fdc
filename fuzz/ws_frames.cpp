// The session's WebSocket frame reader (the connection of pkg/ws), fed over a socket pair by
// a writer thread that plays the application after a real opening handshake.
//
// Input: a flags byte (1 compression agreed, 2 masked frames from the application, 4 raw:
// the rest is written as it is after the handshake), a close-code byte, then records of a
// kind byte and a length byte. Kind: bits 0-1 text, ping, pong or binary; bits 2-4 the number
// of fragments less one; bit 5 compressed; bit 6 the length counts in 256-byte units; bit 7 a
// ping after the first fragment. The
// payloads are taken from the input's bytes in turn (as letters for text).
// Properties:
// - every data message comes back whole and in order, whatever its fragmentation, the
//   control frames between its fragments and its compression; a message longer than the
//   read limit ends the reading with the limit's failure, and nothing after it is taken;
// - the application's close frame ends the reading with its code and reason;
// - masked frames from the application, and any bytes at all, end in a failure: nothing
//   throws, and the reading ends.
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/beast/websocket/detail/hybi13.hpp>

#include "check.h"
#include "pkg/ws/conn.h"

namespace {

using namespace kivo;

constexpr std::size_t kReadLimit = 32768;

struct Message {
  bool binary = false;
  std::string payload;
};

std::string Deflate(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  std::string out;
  char chunk[4096];
  do {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    deflate(&z, Z_SYNC_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  } while (z.avail_out == 0);
  deflateEnd(&z);
  // The empty stored block that ends a flush is left out on the wire (RFC 7692 7.2.1).
  if (out.size() >= 4 && out.compare(out.size() - 4, 4, std::string("\0\0\xff\xff", 4)) == 0) out.resize(out.size() - 4);
  return out;
}

std::string Frame(bool fin, bool rsv1, int opcode, const std::string& payload, bool masked) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | (rsv1 ? 0x40 : 0) | opcode));
  const unsigned char maskBit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(maskBit | payload.size()));
  } else if (payload.size() < 65536) {
    f.push_back(static_cast<char>(maskBit | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    f.push_back(static_cast<char>(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
  }
  if (!masked) return f + payload;
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return f;
}

// The application's side: answers the handshake, writes the frames, then reads until the end.
void Serve(int fd, bool deflate, const std::string& frames) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1) head.push_back(c);
  const std::string field = "Sec-WebSocket-Key: ";
  const std::size_t at = head.find(field);
  if (at == std::string::npos) std::abort();
  const std::string key = head.substr(at + field.size(), head.find("\r\n", at) - at - field.size());
  boost::beast::websocket::detail::sec_ws_accept_type accept;
  boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
  std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
                       "Sec-WebSocket-Accept: " + std::string(accept.data(), accept.size()) + "\r\n";
  if (deflate) {
    answer += "Sec-WebSocket-Extensions: permessage-deflate; client_no_context_takeover; server_no_context_takeover\r\n";
  }
  answer += "\r\n" + frames;
  std::size_t sent = 0;
  while (sent < answer.size()) {
    ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // The application's end goes first once everything is written, as a server's does.
  shutdown(fd, SHUT_WR);
  char sink[4096];
  while (read(fd, sink, sizeof sink) > 0) {
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool deflate = data[0] & 1, masked = data[0] & 2, raw = data[0] & 4;
  const int closeCode = 4000 + data[1];
  const std::string_view input = AsText(data + 2, size - 2);

  std::string frames;
  std::vector<Message> messages;
  if (raw) {
    frames = std::string(input);
  } else {
    std::size_t next = 0;  // where the next payload byte is taken from
    auto take = [&](std::size_t n, bool text) {
      std::string out;
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = input.empty() ? 'x' : static_cast<unsigned char>(input[(next++) % input.size()]);
        out.push_back(text ? static_cast<char>('a' + b % 26) : static_cast<char>(b));
      }
      return out;
    };
    for (std::size_t at = 0; at + 1 < input.size(); at += 2) {
      const unsigned kind = static_cast<unsigned char>(input[at]);
      std::size_t length = static_cast<unsigned char>(input[at + 1]);
      if (kind & 0x40) length *= 256;
      const int type = kind & 3;
      if (type == 1 || type == 2) {  // ping or pong: at most 125 bytes
        frames += Frame(true, false, type == 1 ? 9 : 10, take(std::min<std::size_t>(length, 125), false), masked);
        continue;
      }
      Message m{type == 3, take(length, type == 0)};
      const bool compress = deflate && (kind & 0x20);
      const std::string wire = compress ? Deflate(m.payload) : m.payload;
      const std::size_t parts = ((kind >> 2) & 7) + 1;
      const std::size_t step = wire.size() / parts + 1;
      for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t from = std::min(p * step, wire.size());
        const bool last = p + 1 == parts;
        const std::string piece = last ? wire.substr(from) : wire.substr(from, step);
        frames += Frame(last, compress && p == 0, p == 0 ? (m.binary ? 2 : 1) : 0, piece, masked);
        // A ping between the fragments of a message is allowed.
        if (!last && p == 0 && (kind & 0x80)) frames += Frame(true, false, 9, "p", masked);
      }
      messages.push_back(std::move(m));
    }
    std::string close;
    close.push_back(static_cast<char>(closeCode >> 8));
    close.push_back(static_cast<char>(closeCode & 0xff));
    close += "bye";
    frames += Frame(true, false, 8, close, masked);
  }

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::thread app(Serve, fds[1], deflate, frames);
  std::vector<std::string> got;
  ws::ReadFailure failure;
  bool handshook = false;
  {
    ws::ConnOptions options;
    options.handshakeTimeout = std::chrono::milliseconds(5000);
    options.closeTimeout = std::chrono::milliseconds(50);  // the stand-in never answers a close
    auto conn = ws::Conn::Handshake(fds[0], options);
    handshook = conn.ok();
    if (conn.ok()) {
      std::string message;
      while (conn.value()->Read(message, failure)) got.push_back(message);
      conn.value()->Shutdown();
    }
  }
  app.join();
  FUZZ_CHECK(handshook, "the handshake of the stand-in application is accepted");
  FUZZ_CHECK(failure.err, "the reading ends with a reason");
  if (raw) return 0;
  if (masked) {
    FUZZ_CHECK(got.empty() && !failure.peerClosed, "masked frames from the application are refused");
    return 0;
  }
  std::size_t expected = 0;
  while (expected < messages.size() && messages[expected].payload.size() <= kReadLimit) ++expected;
  FUZZ_CHECK(got.size() == expected, "messages read: " + std::to_string(got.size()) + " of " + std::to_string(expected) +
                                         " (" + failure.err.Message() + ")");
  for (std::size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == messages[i].payload, "message " + std::to_string(i));
  if (expected < messages.size()) {
    FUZZ_CHECK(failure.err.Message() == "failed to read: read limited at 32769 bytes", failure.err.Message());
  } else {
    FUZZ_CHECK(failure.peerClosed && failure.code == closeCode && failure.reason == "bye",
               "the close frame ends the reading: " + failure.err.Message());
  }
  return 0;
}
