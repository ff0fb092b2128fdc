// The HTTP client's response reader, fed over a socket pair by a writer thread.
//
// Input: a flags byte, a chunk-size byte, a header-length byte, a body-repeat byte, then the
// body. Flags: 1 chunked, 2 gzip, 4 raw (the rest is the whole answer, as it is), 8 a long
// header field, 16 a trailer, 32 chunk extensions.
// Properties:
// - a well-formed answer (length-delimited or chunked with any chunk sizes, extensions and
//   trailer, gzip-encoded or not) gives back exactly the body, however long;
// - a header field of 64 KiB or more fails the request with the header limit, and one below
//   that is read;
// - any bytes at all end in an answer or an error within the deadline: nothing throws, and a
//   body read to its end ends in EOF or an error.
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <thread>

#include "check.h"
#include "lib/io/io.h"
#include "pkg/api/transport.h"

namespace {

using namespace kivo;

std::string Gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Hex(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

struct Outcome {
  bool requestOk = false;
  std::string requestErr;
  bool bodyOk = false;
  std::string body;
  std::string bodyErr;
};

// Sends a GET through a client whose one connection is a socket pair; the writer thread
// plays the server with the given answer.
Outcome Exchange(const std::string& answer) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::thread server([fd = fds[1], &answer] {
    std::size_t at = 0;
    while (at < answer.size()) {
      ssize_t n = send(fd, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
    close(fd);
  });
  Outcome out;
  {
    bool dialed = false;
    api::Client client([&dialed, fd = fds[0]](api::Deadline) -> errors::Result<api::Conn> {
      if (dialed) return errors::New("dialed twice");
      dialed = true;
      return api::Conn(fd, AF_UNIX);
    });
    api::Request req;
    req.method = "GET";
    req.url = api::ParseURL("http://api/x").value();
    req.deadline = api::Clock::now() + std::chrono::seconds(5);
    auto resp = client.Do(std::move(req));
    out.requestOk = resp.ok();
    if (resp.ok()) {
      auto all = io::ReadAll(resp.value()->Body());
      out.bodyOk = all.ok();
      if (all.ok()) out.body = all.value();
      if (!all.ok()) out.bodyErr = all.err().Message();
    } else {
      out.requestErr = resp.err().Message();
    }
    if (!dialed) close(fds[0]);
  }
  server.join();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const unsigned flags = data[0];
  const std::size_t chunk = std::size_t{data[1]} + 1;
  const std::size_t fieldLength = std::size_t{data[2]} * 512;
  const std::size_t repeat = std::size_t{data[3]} % 64 + 1;
  const std::string rest(reinterpret_cast<const char*>(data + 4), size - 4);

  if (flags & 4) {
    Outcome o = Exchange(rest);
    // An error is fine; what matters is that it came back, and without an exception.
    FUZZ_CHECK(o.requestOk || !o.requestErr.empty(), "a failed request says why");
    if (o.requestOk) FUZZ_CHECK(o.bodyOk || !o.bodyErr.empty(), "a failed body says why");
    return 0;
  }

  std::string body;
  for (std::size_t i = 0; i < repeat; ++i) body += rest;
  const bool gzip = flags & 2, chunked = flags & 1, longField = flags & 8, trailer = flags & 16;
  const std::string wire = gzip ? Gzip(body) : body;
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  // The value is of letters only, so that trimming leaves its length as it is.
  if (longField) answer += "X-Fuzz: " + std::string(fieldLength, 'f') + "\r\n";
  if (gzip) answer += "Content-Encoding: gzip\r\n";
  if (chunked) {
    answer += "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < wire.size(); at += chunk) {
      const std::size_t n = std::min(chunk, wire.size() - at);
      answer += Hex(n) + ((flags & 32) ? ";ext=v" : "") + "\r\n" + wire.substr(at, n) + "\r\n";
    }
    answer += "0\r\n";
    if (trailer) answer += "X-Trailer: t\r\n";
    answer += "\r\n";
  } else {
    answer += "Content-Length: " + std::to_string(wire.size()) + "\r\n\r\n" + wire;
  }

  Outcome o = Exchange(answer);
  if (longField && fieldLength + 2 > 65535) {
    FUZZ_CHECK(!o.requestOk, "a field of 64 KiB or more is refused");
    FUZZ_CHECK(o.requestErr == "Get \"http://api/x\": malformed HTTP response: header limit exceeded",
               "header limit error: " + o.requestErr);
    return 0;
  }
  FUZZ_CHECK(o.requestOk, "a well-formed answer is taken: " + o.requestErr);
  FUZZ_CHECK(o.bodyOk, "its body reads to the end: " + o.bodyErr);
  FUZZ_CHECK(o.body == body, "the body comes back as sent (" + std::to_string(o.body.size()) + " of " +
                                 std::to_string(body.size()) + " bytes)");
  return 0;
}
