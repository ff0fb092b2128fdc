/*
 * Serves HTTP requests from one socket, one after another, with blocking calls. ServeConnection
 * parses each request and either hands a WebSocket upgrade on /run-command to ctx.upgrade or
 * passes the request to Exchange::Handle, which tries the scenario routes before the built-in
 * paths. A bool travels back through Answer, Route and Handle: true keeps the connection for the
 * next request, false ends it. Records, scenario, log and the stopping flag are borrowed from the
 * ConnectionContext, which must outlive the call.
 */
#include "appsim/handler.h"

#include <netinet/in.h>
#include <poll.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace appsim {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Proto = net::generic::stream_protocol;

constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;
constexpr int kMaxRequestsPerConnection = 100000;

nlohmann::json HeadersJSON(const Request& req) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& f : req) {
    // Field names ignore case in HTTP, so "Accept: a" and "accept: b" end up under one key as "a,
    // b".
    std::string name = boost::algorithm::to_lower_copy(std::string(f.name_string()));
    std::string value(f.value());
    // Repeated fields read as one, their values joined in order.
    auto [field, added] = headers.emplace(name, value);
    if (!added) *field = field->get<std::string>() + ", " + value;
  }
  return headers;
}

// Received bodies and headers may be any bytes; what is not UTF-8 is listed as U+FFFD.
std::string ListText(const nlohmann::json& list) {
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case, so one deflate call with Z_FINISH is enough and no output
  // loop is needed.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Answers the requests of one connection. It holds references to the socket and the context, so
// both must outlive it.
class Exchange {
 public:
  Exchange(Socket& sock, int connection, ConnectionContext& ctx) : sock_(sock), connection_(connection), ctx_(ctx) {}

  // Waits for ms, or less when the server stops or the peer leaves; false then.
  bool Wait(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (ctx_.stopping.load()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      // POLLIN is not asked for, so a further request waiting in the socket does not cut the wait
      // short. POLLHUP and POLLERR are reported without asking.
      pollfd p{sock_.native_handle(), POLLRDHUP, 0};
      // Polls for at most 100 ms at a time, because setting the stopping flag does not wake poll:
      // a 250 ms wait takes about three rounds.
      int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
    }
  }

  bool Send(const std::string& bytes) {
    beast::error_code ec;
    net::write(sock_, net::buffer(bytes), ec);
    return !ec;
  }

  static std::string Head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string reason(http::obsolete_reason(static_cast<http::status>(status)));
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    return out + "\r\n";
  }

  // A complete answer with its length; false when the connection must close.
  bool Answer(const Request& req, int status, std::vector<std::pair<std::string, std::string>> headers,
              const std::string& body, bool close) {
    // Integer division picks out the 1xx statuses: 101 / 100 is 1. HTTP gives these, 204 and 304
    // no body, so neither length nor body is sent.
    bool bodyless = status / 100 == 1 || status == 204 || status == 304;
    if (!bodyless) headers.emplace_back("Content-Length", std::to_string(body.size()));
    if (close) headers.emplace_back("Connection", "close");
    std::string bytes = Head(status, headers);
    // A HEAD reply still states the length of the body it leaves out.
    if (!bodyless && req.method() != http::verb::head) bytes += body;
    return Send(bytes) && !close;
  }

  // Plays one scenario route. The delay comes before everything else; hang, raw and endless then
  // each end the connection, and only an ordinary answer can keep it open. The type is written
  // appsim::Route because plain Route means this method here.
  bool Route(const Request& req, const appsim::Route& route, bool close) {
    if (route.delayMs > 0 && !Wait(route.delayMs)) return false;
    if (route.hang) {
      // Held open until the peer gives up or the server stops.
      while (Wait(1000)) {
      }
      return false;
    }
    if (route.raw) {
      Send(*route.raw);
      return false;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    // An unset contentType gets the text default only when there is a body; one set to "" stays
    // empty and sends no field.
    std::string type = route.contentType.value_or(route.body.empty() ? "" : "text/plain; charset=utf-8");
    if (!type.empty()) headers.emplace_back("Content-Type", type);
    if (!route.redirect.empty()) headers.emplace_back("Location", route.redirect);
    headers.insert(headers.end(), route.headers.begin(), route.headers.end());
    if (route.endless) {
      headers.emplace_back("Transfer-Encoding", "chunked");
      if (!Send(Head(route.status, headers))) return false;
      // An empty piece would make a chunk of size 0, which ends a chunked body, so "." is sent
      // instead.
      std::string piece = route.body.empty() ? std::string(".") : route.body;
      char size[32];
      // Chunk sizes are hexadecimal: a piece of 16 bytes is announced as "10".
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      std::string chunk = size + piece + "\r\n";
      // Ends only when the peer leaves or the server stops.
      while (Send(chunk) && Wait(route.intervalMs)) {
      }
      return false;
    }
    std::string body = route.body;
    if (route.gzip) {
      // Compressed before Answer runs, so that Content-Length counts the bytes really sent.
      body = Gzip(body);
      headers.emplace_back("Content-Encoding", "gzip");
    }
    return Answer(req, route.status, headers, body, close || route.close);
  }

  bool Handle(const Request& req) {
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    std::string method(req.method_string());
    bool close = !req.keep_alive();
    // These paths are left out of the request records, so that reading the list does not add to
    // it.
    bool internal = path.starts_with("/_appsim/");
    if (!internal) {
      ctx_.records.requests.Add({{"method", method}, {"target", target}, {"headers", HeadersJSON(req)},
                                 {"body", req.body()}, {"chunked", req.chunked()}, {"connection", connection_}});
    }
    // Kept even when a scenario route answers the path.
    if (method == "POST" && path == "/telemetry") {
      // With exceptions off, a body that is not JSON comes back as discarded; it is stored as null
      // beside the raw text.
      nlohmann::json record = nlohmann::json::parse(req.body(), nullptr, false);
      if (record.is_discarded()) record = nullptr;
      ctx_.records.telemetry.Add({{"headers", HeadersJSON(req)}, {"body", req.body()}, {"record", record}});
      std::string shown = req.body();
      while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
      ctx_.log("telemetry " + shown);
    }
    if (const appsim::Route* route = ctx_.scenario.Find(method, path)) {
      // Logged before the route runs, since a hanging or endless one may not return for a long
      // time.
      ctx_.log(method + " " + target + " -> scenario " + (route->raw ? "raw" : std::to_string(route->status)));
      return Route(req, *route, close);
    }
    int status = 200;
    std::string type, body, error;
    if (path == "/commands" && method == "GET") {
      type = "application/json";
      body = "{\"commands\":[]}\n";
      // Without a command list the empty reply set above is sent; a failed Body becomes a 500 that
      // carries its reason.
      if (ctx_.commands && !ctx_.commands->Body(body, error)) {
        ctx_.log("descriptor files: " + error);
        status = 500;
        type = "text/plain; charset=utf-8";
        body = "appsim: " + error + "\n";
      }
    } else if (path == "/telemetry" && method == "POST") {
      // Kept above; the answer has no body.
    } else if (path == "/_appsim/requests" && method == "GET") {
      type = "application/json";
      body = ListText(ctx_.records.requests.All());
    } else if (path == "/_appsim/telemetry" && method == "GET") {
      type = "application/json";
      body = ListText(ctx_.records.telemetry.All());
    } else if (path == "/_appsim/reset" && method == "POST") {
      ctx_.records.requests.Clear();
      ctx_.records.telemetry.Clear();
    } else {
      status = 404;
      type = "text/plain; charset=utf-8";
      body = "404 page not found\n";
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (!type.empty()) headers.emplace_back("Content-Type", type);
    bool keep = Answer(req, status, headers, body, close);
    if (!internal) {
      std::string size = req.body().empty() ? "" : " (" + std::to_string(req.body().size()) + " bytes)";
      ctx_.log(method + " " + target + size + " -> " + std::to_string(status));
    }
    return keep;
  }

 private:
  Socket& sock_;
  int connection_;
  ConnectionContext& ctx_;
};

}  // namespace

void ServeConnection(int fd, int family, int connection, ConnectionContext& ctx) {
  net::io_context ioc;
  Socket sock(ioc);
  beast::error_code ec;
  sock.assign(Proto(family, family == AF_UNIX ? 0 : IPPROTO_TCP), fd, ec);
  if (ec) return;
  // Shared by all rounds of the loop: one read may take in the start of the next request, which
  // the next round then parses.
  beast::flat_buffer buffer;
  Exchange exchange(sock, connection, ctx);
  for (int served = 0; served < kMaxRequestsPerConnection && !ctx.stopping.load(); ++served) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(kBodyLimit);
    http::read(sock, buffer, parser, ec);
    if (ec) {
      // A peer that closed or reset the connection gets no reply. Other read errors, such as a
      // header over 1 MiB or a body over 64 MiB, are answered with 400.
      if (ec != http::error::end_of_stream && ec != net::error::eof && ec != net::error::connection_reset &&
          !ctx.stopping.load()) {
        ctx.log("bad request: " + ec.message());
        exchange.Send(Exchange::Head(400, {{"Connection", "close"}, {"Content-Length", "0"}}));
      }
      return;
    }
    Request req = parser.release();
    std::string target(req.target());
    if (target.substr(0, target.find('?')) == "/run-command" && beast::websocket::is_upgrade(req)) {
      ctx.log(std::string(req.method_string()) + " " + target + " -> session");
      // This request skips Handle, and with it the records and scenario routes. The socket stays
      // tied to ioc in this frame, so it must not be used after ServeConnection returns.
      ctx.upgrade(std::move(sock), std::move(req));
      return;
    }
    if (!exchange.Handle(req)) return;
  }
}

}  // namespace appsim
