/*
 * Sends HTTP/1.1 requests synchronously by running asynchronous Asio operations to completion on
 * the caller's thread. Client::Do passes the request to Send, which loops over redirects and may
 * resend once per hop. Each RoundTrip takes an idle connection or opens one, writes the request,
 * reads the header and moves the connection and its parser into a BodyReader. That reader owns the
 * connection until the body ends, then returns it to the pool in Client::State or closes it.
 * Requests on one client share that mutex-guarded pool, and the request's deadline bounds the
 * network steps.
 */
#include "pkg/api/transport.h"

#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "pkg/api/gzip.h"
#include "pkg/api/exception_text.h"
#include "pkg/api/tls_error.h"
#include "pkg/api/tls_session.h"
#include "pkg/api/tls_stream.h"
#include "lib/errors/quote.h"

namespace kivo::api {

const errors::Error ErrDeadlineExceeded = errors::New("context deadline exceeded");
const errors::Error ErrUnexpectedEOF = errors::New("unexpected EOF");

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using Proto = net::generic::stream_protocol;
using PlainStream = beast::basic_stream<Proto, net::any_io_executor, beast::unlimited_rate_policy>;
using TlsStream = tls::Stream<PlainStream>;
using Parser = http::response_parser<http::buffer_body>;

constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxIdlePerKey = 2;
constexpr std::size_t kChunkSize = 32 * 1024;
// Beast reads into the spare room of the connection's buffer, at least 512 bytes and at
// most 64 KiB a call; a buffer that never grew would take a large body 512 bytes per
// system call.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// The whole header may take this much; so may a chunk-size line or the trailer, which wait in
// the connection's buffer until their end comes.
constexpr std::size_t kHeaderLimit = 1 << 20;
// This is 1,048,576 + 65,536 = 1,114,112 bytes. A read that would need more room fails instead of
// growing the buffer, which is what stops a chunk-size line or trailer that never ends.
constexpr std::size_t kBufferLimit = kHeaderLimit + kReadBufferSize;

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "Get", "Post": the method as it names a failed request.
std::string MethodOp(const std::string& method) {
  std::string out;
  for (std::size_t i = 0; i < method.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(method[i]);
    out.push_back(static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c)));
  }
  return out;
}

// WireHead copies the method into the request line unescaped, so Send checks it here first: a
// space or line break would change the structure of that line.
bool ValidToken(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// WireHead uses this to decide whether to send Accept-Encoding, and RoundTrip to decide whether to
// decode the answer, so both follow one rule. A caller that sets Accept-Encoding itself gets the
// body as it arrived.
bool OffersGzip(const Request& req) {
  return !req.header.Has("Accept-Encoding") && !req.header.Has("Range") && req.method != "HEAD";
}

bool MethodExpectsBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

errors::Error TransportError(const beast::error_code& ec, bool tls) {
  // The single codes are tested before the category because end_of_stream and partial_message
  // belong to the HTTP category too and would otherwise be reported as a malformed response.
  if (ec == beast::error::timeout) return ErrDeadlineExceeded;
  if (ec == http::error::end_of_stream || ec == net::error::eof) return errors::New("EOF");
  if (ec == http::error::partial_message) return ErrUnexpectedEOF;
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
    return errors::New("malformed HTTP response: " + errors::LowerFirst(ec.message()));
  }
  if (tls && ec.category() == tls::Category()) return errors::New("tls: " + errors::LowerFirst(ec.message()));
  return errors::New(errors::LowerFirst(ec.message()));
}

// One connection to the endpoint, with its own event loop so that a request runs on the
// caller's thread.
struct Connection {
  std::string key;
  bool reused = false;
  // Members are destroyed in reverse order, so this order keeps the TLS stream from outliving the
  // plain stream it wraps, and both from outliving the event loop.
  net::io_context ioc;
  PlainStream plain{ioc};
  std::unique_ptr<TlsStream> tls;
  beast::flat_buffer buffer{kBufferLimit};

  // Runs one asynchronous operation to completion. What the library throws on the way ends
  // the operation with an error: the parser's field store refuses fields of 64 KiB or more
  // with std::length_error, and any allocation may fail.
  template <class Start>
  beast::error_code Run(Deadline deadline, Start start) {
    // The expiry has to be set before the operation starts. When it passes, the operation ends
    // with beast::error::timeout, which TransportError turns into ErrDeadlineExceeded.
    plain.expires_at(deadline);
    beast::error_code result = net::error::operation_aborted;
    try {
      start([&result](beast::error_code ec, auto&&...) { result = ec; });
      // A finished run leaves the io_context stopped; without the restart, the next run would
      // return at once with nothing done.
      ioc.restart();
      ioc.run();
    } catch (const std::length_error&) {
      result = http::error::header_limit;
    } catch (const std::bad_alloc&) {
      result = beast::errc::make_error_code(beast::errc::not_enough_memory);
    } catch (const std::exception&) {
      result = net::error::fault;
    }
    return result;
  }

  // The two stream types are unrelated, so f has to be a generic lambda that compiles for both.
  template <class F>
  beast::error_code With(F&& f) {
    if (tls) return f(*tls);
    return f(plain);
  }

  beast::error_code Write(std::string_view data, Deadline deadline) {
    return With([&](auto& stream) {
      return Run(deadline, [&](auto handler) {
        net::async_write(stream, net::buffer(data.data(), data.size()), std::move(handler));
      });
    });
  }
};

// An idle connection has nothing to read unless the application closed it (or sent what was
// not asked for): either way it cannot carry another request. A request whose body is
// streamed could not be sent again after finding that out the hard way.
bool Quiet(Connection& conn) {
  // A zero timeout makes poll look without waiting. It returns 0 when nothing is pending; data, a
  // hang-up or a poll failure gives another value and counts as not quiet.
  pollfd p{conn.plain.socket().native_handle(), POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

}  // namespace

struct Client::State {
  DialFunc dial;
  mutable std::mutex mu;
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle;

  // Tries the most recently returned connection first, under the lock so that two requests cannot
  // take the same one. Connections that are not quiet are destroyed, and so closed, as the loop
  // moves on. Null tells the caller to open a new one.
  std::unique_ptr<Connection> TakeIdle(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    while (!it->second.empty()) {
      auto conn = std::move(it->second.back());
      it->second.pop_back();
      if (!Quiet(*conn)) continue;
      conn->reused = true;
      return conn;
    }
    return nullptr;
  }

  void PutIdle(std::unique_ptr<Connection> conn) {
    std::lock_guard<std::mutex> lock(mu);
    auto& list = idle[conn->key];
    // When the list is full, the connection stays in the parameter and is closed with it.
    if (list.size() < kMaxIdlePerKey) list.push_back(std::move(conn));
  }
};

namespace {

// The body of a response as it arrives; hands the connection back when read to its end.
class BodyReader : public io::Reader {
 public:
  BodyReader(std::unique_ptr<Connection> conn, std::unique_ptr<Parser> parser, Deadline deadline,
             std::weak_ptr<Client::State> state)
      : conn_(std::move(conn)), parser_(std::move(parser)), deadline_(deadline), state_(std::move(state)) {
    // A response without a body can be complete right after its header, so its connection is
    // released without waiting for a read.
    if (parser_->is_done()) Finish();
  }

  errors::Error Read(char* buf, std::size_t size, std::size_t& n) override {
    n = 0;
    // An error or end of body is repeated on later calls. After a failure conn_ is gone, so this
    // must come before its use.
    if (err_) return err_;
    if (size == 0) return {};
    // A read may only consume framing (chunk sizes); it is bounded by the deadline.
    for (int round = 0; round < 1 << 20; ++round) {
      if (parser_->is_done()) {
        Finish();
        return err_ = io::EOF_;
      }
      auto& body = parser_->get().body();
      body.data = buf;
      body.size = size;
      beast::error_code ec = conn_->With([&](auto& stream) {
        return conn_->Run(deadline_, [&](auto handler) {
          http::async_read_some(stream, conn_->buffer, *parser_, std::move(handler));
        });
      });
      // need_buffer reports that the caller's buffer is full, which is an ordinary partial read.
      if (ec == http::error::need_buffer) ec = {};
      // The parser lowers size by what it wrote: with room for 100 bytes and 60 left over, n is
      // 40.
      n = size - parser_->get().body().size;
      if (ec) {
        bool tls = conn_->tls != nullptr;
        conn_.reset();
        err_ = (ec == http::error::end_of_stream || ec == net::error::eof) ? ErrUnexpectedEOF
                                                                             : TransportError(ec, tls);
        // Bytes that arrived before the failure are delivered first; the stored error follows on
        // the next call.
        return n > 0 ? errors::Error() : err_;
      }
      if (parser_->is_done()) Finish();
      if (n > 0) return {};
    }
    return err_ = ErrDeadlineExceeded;
  }

 private:
  // May run more than once: after the first time conn_ is empty and nothing happens. The weak
  // pointer lets a body outlive its client. In that case, or when the response rules out
  // keep-alive, the connection is closed instead of pooled.
  void Finish() {
    if (!conn_) return;
    auto state = state_.lock();
    if (state && parser_->keep_alive()) {
      conn_->buffer.consume(conn_->buffer.size());
      state->PutIdle(std::move(conn_));
    }
    conn_.reset();
  }

  std::unique_ptr<Connection> conn_;
  std::unique_ptr<Parser> parser_;
  Deadline deadline_;
  std::weak_ptr<Client::State> state_;
  errors::Error err_;
};

struct Attempt {
  std::unique_ptr<Response> response;
  errors::Error err;
  bool retryable = false;  // failed on a reused connection before any answer
};

std::string ConnectionKey(const URL& url) { return url.scheme + "://" + url.host; }

errors::Result<std::unique_ptr<Connection>> Open(Client::State& state, const URL& url,
                                                 Deadline deadline) {
  // An https request that cannot have TLS fails before it reaches the endpoint.
  std::optional<tls::Session> session;
  if (url.scheme == "https") {
    auto made = tls::Session::ForHost(url.Hostname());
    if (!made.ok()) return made.err();
    session = std::move(made).value();
  }
  auto dialed = state.dial(deadline);
  if (!dialed.ok()) return dialed.err();
  Conn conn = std::move(dialed).value();
  auto out = std::make_unique<Connection>();
  out->key = ConnectionKey(url);
  out->buffer.reserve(kReadBufferSize);
  int family = conn.Family();
  beast::error_code ec;
  out->plain.socket().assign(Proto(family, family == AF_UNIX ? 0 : IPPROTO_TCP), conn.Release(), ec);
  if (ec) return errors::New(errors::LowerFirst(ec.message()));
  if (session) {
    out->tls = std::make_unique<TlsStream>(out->plain, std::move(*session));
    ec = out->Run(deadline, [&](auto handler) { out->tls->async_handshake(std::move(handler)); });
    if (ec) return TransportError(ec, true);
  }
  return out;
}

errors::Error WriteRequest(Connection& conn, const Request& req, bool& wroteAll) {
  wroteAll = false;
  std::string head = Client::WireHead(req);
  if (req.memoryBody) head += *req.memoryBody;
  if (auto ec = conn.Write(head, req.deadline)) return TransportError(ec, conn.tls != nullptr);
  if (req.streamBody != nullptr) {
    std::array<char, kChunkSize> buf;
    for (;;) {
      if (req.streamBody->Fd() >= 0) {
        if (auto err = WaitReadable(req.streamBody->Fd(), req.deadline)) return err;
      }
      std::size_t n = 0;
      errors::Error err = req.streamBody->Read(buf.data(), buf.size(), n);
      // Data is sent before err is examined, so bytes delivered together with the end are not
      // lost. An empty read sends nothing, because a chunk of size 0 would end the body.
      if (n > 0) {
        char size[32];
        // Chunk sizes are hexadecimal: a full read of 32,768 bytes is announced as 8000.
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        std::string chunk = size;
        chunk.append(buf.data(), n);
        chunk += "\r\n";
        if (auto ec = conn.Write(chunk, req.deadline)) return TransportError(ec, conn.tls != nullptr);
      }
      if (err == io::EOF_) break;
      if (err) return err;
    }
    if (auto ec = conn.Write("0\r\n\r\n", req.deadline)) return TransportError(ec, conn.tls != nullptr);
  }
  wroteAll = true;
  return {};
}

Attempt RoundTrip(const std::shared_ptr<Client::State>& state, Request& req) {
  Attempt attempt;
  auto conn = state->TakeIdle(ConnectionKey(req.url));
  if (!conn) {
    auto opened = Open(*state, req.url, req.deadline);
    if (!opened.ok()) {
      attempt.err = opened.err();
      return attempt;
    }
    conn = std::move(opened).value();
  }
  bool reused = conn->reused;
  bool wroteAll = false;
  if (auto err = WriteRequest(*conn, req, wroteAll)) {
    attempt.err = err;
    // The peer may have closed an idle connection just as it was taken, so a failed write there
    // merits another try. Once the deadline has passed, another try has no time left.
    attempt.retryable = reused && err != ErrDeadlineExceeded;
    return attempt;
  }
  if (req.whileAnswering) std::exchange(req.whileAnswering, nullptr)();
  auto parser = std::make_unique<Parser>();
  parser->header_limit(kHeaderLimit);
  parser->body_limit(boost::none);
  if (req.method == "HEAD") parser->skip(true);
  // Interim (1xx) answers other than a protocol switch are skipped.
  for (int interim = 0;; ++interim) {
    beast::error_code ec = conn->With([&](auto& stream) {
      return conn->Run(req.deadline, [&](auto handler) {
        http::async_read_header(stream, conn->buffer, *parser, std::move(handler));
      });
    });
    if (ec) {
      // A close before the first byte of an answer, or a reset, points to an idle connection that
      // had died. A header cut off midway arrives as partial_message and is not retried.
      bool nothingRead = ec == http::error::end_of_stream || ec == net::error::connection_reset;
      attempt.err = TransportError(ec, conn->tls != nullptr);
      attempt.retryable = reused && nothingRead;
      return attempt;
    }
    int code = parser->get().result_int();
    // Eight interim answers are skipped at most; a ninth is handed to the caller as the response.
    if (code < 100 || code >= 200 || code == 101 || interim >= 8) break;
    // A parser handles one message, so the next header needs a new one. Bytes already received
    // beyond the interim answer stay in the connection's buffer.
    parser = std::make_unique<Parser>();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(boost::none);
  }

  auto resp = std::make_unique<Response>();
  const auto& msg = parser->get();
  resp->statusCode = msg.result_int();
  resp->status = std::to_string(resp->statusCode) + " " + std::string(msg.reason());
  resp->proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : msg) {
    resp->header.Add(std::string(field.name_string()), std::string(field.value()));
  }
  std::unique_ptr<io::Reader> body =
      std::make_unique<BodyReader>(std::move(conn), std::move(parser), req.deadline, state);
  if (OffersGzip(req) && EqualFold(resp->header.Get("Content-Encoding"), "gzip")) {
    // Both fields describe the compressed bytes and would be wrong for the decoded body that the
    // caller reads.
    resp->header.Del("Content-Encoding");
    resp->header.Del("Content-Length");
    body = NewGzipReader(std::move(body));
  }
  resp->SetBody(std::move(body));
  attempt.response = std::move(resp);
  return attempt;
}

// Reads a little of a redirect's body so that its connection can be reused.
void Drain(Response& resp) {
  std::array<char, 4096> buf;
  std::size_t total = 0;
  // Stops after 4096 bytes, at the end or on an error, so a large body is not downloaded just to
  // save a connection. If the body has not ended by then, Close destroys the reader and its
  // connection with it.
  while (total < buf.size()) {
    std::size_t n = 0;
    errors::Error err = resp.Body().Read(buf.data(), buf.size(), n);
    total += n;
    if (err) break;
  }
  resp.Close();
}

}  // namespace

std::string Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.name, name)) return f.value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Header& f) { return EqualFold(f.name, name); });
}

void Headers::Set(const std::string& name, const std::string& value) {
  Del(name);
  fields_.push_back({name, value});
}

void Headers::Add(const std::string& name, const std::string& value) { fields_.push_back({name, value}); }

void Headers::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Header& f) { return EqualFold(f.name, name); }),
                fields_.end());
}

// A descriptor-backed body is waited for this way, so that the deadline bounds its reads.
errors::Error WaitReadable(int fd, Deadline deadline) {
  for (int round = 0; round < 1 << 20; ++round) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ErrDeadlineExceeded;
    pollfd p{fd, POLLIN, 0};
    // Slices of at most 1000 ms keep a distant deadline within the range of int; each round
    // measures the remaining time again.
    int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    // A poll error other than an interruption also ends the wait without an error, which leaves
    // the outcome to the caller's read.
    if (r > 0 || (r < 0 && errno != EINTR)) return {};
  }
  return ErrDeadlineExceeded;
}

Response::~Response() = default;

std::unique_ptr<io::Reader> Response::TakeBody() {
  auto body = std::move(body_);
  // An empty reader takes its place so that Body() still has an object to refer to.
  body_ = std::make_unique<io::StringReader>("");
  return body;
}

void Response::SetBody(std::unique_ptr<io::Reader> body) { body_ = std::move(body); }

void Response::Close() { body_ = std::make_unique<io::StringReader>(""); }

// The state is shared because each BodyReader keeps a weak pointer to it and may outlive the
// client.
Client::Client(DialFunc dial) : state_(std::make_shared<State>()) { state_->dial = std::move(dial); }

Client::~Client() = default;

errors::Result<Conn> Client::Dial(Deadline deadline) const { return state_->dial(deadline); }

std::string Client::WireHead(const Request& req) {
  std::string out = req.method + " " + req.url.RequestURI() + " HTTP/1.1\r\n";
  std::string host = req.header.Has("Host") ? req.header.Get("Host") : req.url.host;
  out += "Host: " + host + "\r\n";
  if (req.header.Has("User-Agent")) out += "User-Agent: " + req.header.Get("User-Agent") + "\r\n";
  if (req.memoryBody) {
    out += "Content-Length: " + std::to_string(req.memoryBody->size()) + "\r\n";
  } else if (req.streamBody != nullptr) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (MethodExpectsBody(req.method)) {
    out += "Content-Length: 0\r\n";
  }
  std::vector<Header> rest;
  for (const auto& f : req.header.All()) {
    // Host and User-Agent are already written, and the two framing fields follow from the body, so
    // values the caller set for those are ignored.
    if (EqualFold(f.name, "Host") || EqualFold(f.name, "User-Agent") || EqualFold(f.name, "Content-Length") ||
        EqualFold(f.name, "Transfer-Encoding")) {
      continue;
    }
    rest.push_back(f);
  }
  // The stable sort keeps repeated fields of one name in the order they were added.
  std::stable_sort(rest.begin(), rest.end(), [](const Header& a, const Header& b) { return a.name < b.name; });
  for (const auto& f : rest) out += f.name + ": " + f.value + "\r\n";
  if (OffersGzip(req)) out += "Accept-Encoding: gzip\r\n";
  out += "\r\n";
  return out;
}

namespace {

template <class Fail>
errors::Result<std::unique_ptr<Response>> Send(const std::shared_ptr<Client::State>& state, Request& req,
                                               const Fail& fail) {
  for (int hop = 0;; ++hop) {
    if (req.url.scheme != "http" && req.url.scheme != "https") {
      return fail(errors::New("unsupported protocol scheme " + errors::Quote(req.url.scheme)));
    }
    if (req.url.host.empty()) return fail(errors::New("no Host in request URL"));
    if (!ValidToken(req.method)) return fail(errors::New("invalid method " + errors::Quote(req.method)));
    Attempt attempt = RoundTrip(state, req);
    bool replayable = req.streamBody == nullptr;
    // One resend per hop at most. A streamed body may already be partly consumed, so it is not
    // sent again.
    if (attempt.err && attempt.retryable && replayable) attempt = RoundTrip(state, req);
    if (attempt.err) return fail(attempt.err);
    std::unique_ptr<Response> resp = std::move(attempt.response);

    int code = resp->statusCode;
    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    std::string location = resp->header.Get("Location");
    if (!redirect || location.empty()) return resp;
    bool keepBody = code == 307 || code == 308;
    // 307 and 308 require the same body again, which a consumed stream cannot supply, so the
    // caller receives the redirect itself.
    if (keepBody && !replayable) return resp;
    // hop starts at 0, so ten redirects are followed with up to eleven requests, and the eleventh
    // redirect fails.
    if (hop + 1 > kMaxRedirects) {
      Drain(*resp);
      return fail(errors::New("stopped after 10 redirects"));
    }
    auto next = ResolveReference(req.url, location);
    Drain(*resp);
    if (!next.ok()) return fail(errors::Wrap("failed to parse Location header " + errors::Quote(location), next.err()));
    req.url = next.value();
    if (!keepBody) {
      // After 301, 302 or 303 the request goes on without a body, so the field describing it is
      // dropped too. HEAD stays HEAD.
      if (req.method != "GET" && req.method != "HEAD") req.method = "GET";
      req.memoryBody.reset();
      req.streamBody = nullptr;
      req.header.Del("Content-Type");
    }
  }
}

}  // namespace

errors::Result<std::unique_ptr<Response>> Client::Do(Request req) {
  // The request is captured by reference and Send updates it, so the message names the hop that
  // failed: a POST to /x sent on by a 302 to /y fails as Get with the URL of /y.
  auto fail = [&](const errors::Error& cause) {
    return errors::Wrap(MethodOp(req.method) + " " + errors::Quote(req.url.String()), cause);
  };
  // Allocation failures and the like from the libraries below end this request only.
  try {
    return Send(state_, req, fail);
  } catch (const std::exception& e) {
    return fail(errors::New(ExceptionText(e)));
  }
}

}  // namespace kivo::api
