// The only file of the session client that sees Boost.Beast (with the socket layer below it,
// closeecho.h).
#include "pkg/ws/conn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "lib/io/io.h"
#include "pkg/api/exception_text.h"
#include "pkg/ws/closeecho.h"

namespace kivo::ws {

const errors::Error ErrAlreadyWroteClose = errors::New("already wrote close");

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Socket = net::generic::stream_protocol::socket;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t kMaxCloseReason = 123;
constexpr std::size_t kMaxQueued = 1 << 20;
constexpr std::size_t kReadAhead = 1 << 18;
constexpr const char* kDeflateOffer =
    "permessage-deflate; client_no_context_takeover; server_no_context_takeover";

// A lock that can also be waited for with a time limit. Built on a plain mutex and a
// condition variable: the library's timed mutex waits in pthread_mutex_clocklock, which
// ThreadSanitizer does not follow, so every unlock after such a wait looks unmatched.
class TimedLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mu_);
    free_.wait(guard, [&] { return !held_; });
    held_ = true;
  }

  bool try_lock_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(mu_);
    if (!free_.wait_for(guard, limit, [&] { return !held_; })) return false;
    held_ = true;
    return true;
  }

  void unlock() {
    {
      std::lock_guard<std::mutex> guard(mu_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace

struct Conn::Impl {
  // Takes over fd; a failure to adopt it shows in adoptErr (and fd is closed).
  Impl(int fd, int family, const ConnOptions& options) : opts(options), ws(Socket(ioc)) {
    beast::get_lowest_layer(ws).assign(net::generic::stream_protocol(family, 0), fd, adoptErr);
    if (adoptErr) ::close(fd);
    io = std::thread([this] { runIo(); });
  }

  // What the library throws on the I/O thread (an allocation failure) must not end the
  // program: the connection is dropped instead, which ends the reads and writes under way.
  void runIo() {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception&) {
        error_code ignored;
        beast::get_lowest_layer(ws).close(ignored);
        {
          std::lock_guard<std::mutex> lock(readMu);
          readEnded = true;
          readErr = net::error::connection_aborted;
          reading = false;
        }
        readCv.notify_all();
        {
          std::lock_guard<std::mutex> lock(queueMu);
          if (!writeErr) writeErr = net::error::connection_aborted;
        }
        queueCv.notify_all();
      }
    }
  }

  ~Impl() {
    work.reset();
    ioc.stop();
    io.join();
  }

  // Runs start on the I/O thread and waits for the value it hands to its callback.
  template <class T, class Start>
  T onIo(Start start) {
    std::promise<T> done;
    std::future<T> result = done.get_future();
    net::post(ioc, [&] { start([&done](T value) { done.set_value(std::move(value)); }); });
    return result.get();
  }

  // On the I/O thread: writes the queued messages one after the other until none is left.
  // Writers add to the queue without waking this thread while it is still at work, so a
  // stream of small messages costs one hand-off per burst rather than one per message.
  void writeNext() {
    {
      std::lock_guard<std::mutex> lock(queueMu);
      if (pending.empty() || writeErr) {
        writerActive = false;
        return;
      }
      current = std::move(pending.front());
      pending.pop_front();
    }
    ws.text(true);
    ws.async_write(net::buffer(current), [this](error_code ec, std::size_t) {
      {
        std::lock_guard<std::mutex> lock(queueMu);
        queued -= current.size();
        if (ec && !writeErr) {
          writeErr = ec;
          for (const auto& m : pending) queued -= m.size();
          pending.clear();
        }
      }
      queueCv.notify_all();
      writeNext();
    });
  }

  // Waits until every queued message has been written or writing failed.
  error_code drain(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(queueMu);
    queueCv.wait_for(lock, limit, [&] { return queued == 0 || writeErr; });
    return writeErr;
  }

  // On the I/O thread: reads messages ahead of the reader until kReadAhead bytes wait, the
  // reading fails or a message is too long. The reader then takes what has come without a
  // hand-off for each message, and still holds the application up once it falls behind.
  void readAhead() {
    buf.clear();
    readMore([this](error_code ec) {
      bool more = false;
      {
        std::lock_guard<std::mutex> lock(readMu);
        if (ec || buf.size() > opts.readLimit) {
          readEnded = true;
          readErr = ec;
        } else {
          arrived.push_back(beast::buffers_to_string(buf.data()));
          arrivedBytes += arrived.back().size();
          more = arrivedBytes < kReadAhead;
        }
        reading = more;
      }
      readCv.notify_all();
      if (more) readAhead();
    });
  }

  // With readMu held: has the I/O thread read on unless it is already, or should not.
  void resumeReading() {
    if (reading || readEnded || arrivedBytes >= kReadAhead) return;
    reading = true;
    net::post(ioc, [this] { readAhead(); });
  }

  void readMore(std::function<void(error_code)> done) {
    // Room for one byte more than the limit, so that a longer message shows itself. All of
    // it is offered at once: the library's inflater, when its output space ends just as a
    // compressed message does, feeds the message's closing bytes in a second time and
    // fails ("invalid stored block length"); with this much room that happens only past
    // the limit.
    const std::size_t room = opts.readLimit + 1 - buf.size();
    ws.async_read_some(buf.prepare(room), [this, done](error_code ec, std::size_t n) {
      buf.commit(n);
      if (ec || buf.size() > opts.readLimit || ws.is_message_done()) return done(ec);
      readMore(done);
    });
  }

  ConnOptions opts;
  net::io_context ioc;
  net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
  websocket::stream<CloseEchoSocket> ws;
  std::thread io;
  beast::flat_buffer buf;        // I/O thread only: the message being read
  std::mutex readMu;
  std::condition_variable readCv;
  std::deque<std::string> arrived;  // read ahead, not yet taken
  std::size_t arrivedBytes = 0;
  bool reading = false;             // the I/O thread is reading or has been asked to
  bool readEnded = false;           // reading failed (readErr) or met a message too long
  error_code readErr;
  TimedLock writeMu;             // one write-side operation (message or close) at a time
  // Messages are written in order by the I/O thread; a writer waits only while more than
  // kMaxQueued bytes are still on their way, so input relaying does not stop for each one.
  std::mutex queueMu;
  std::condition_variable queueCv;
  std::size_t queued = 0;            // bytes queued or being written
  error_code writeErr;               // the first failed write; later writes fail at once
  std::deque<std::string> pending;   // not yet handed to the WebSocket layer
  bool writerActive = false;         // the I/O thread is writing or has been asked to
  std::string current;               // I/O thread only: the message being written
  std::atomic<bool> closed{false};
  error_code adoptErr;
};

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Conn::~Conn() { Shutdown(); }

errors::Result<std::shared_ptr<Conn>> Conn::Handshake(int fd, const ConnOptions& options) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return errors::New("failed to WebSocket dial: not a socket");
  }
  std::shared_ptr<Conn> conn;
  try {
    conn.reset(new Conn(std::make_unique<Impl>(fd, addr.ss_family, options)));
  } catch (const std::exception& e) {  // no thread or no memory for the connection
    return errors::New("failed to WebSocket dial: " + api::ExceptionText(e));
  }
  Impl& c = *conn->impl_;
  if (c.adoptErr) return errors::New("failed to WebSocket dial: " + errors::LowerFirst(c.adoptErr.message()));

  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = options.handshakeTimeout;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  c.ws.set_option(limits);
  websocket::permessage_deflate deflate;
  deflate.client_enable = true;
  deflate.client_no_context_takeover = true;
  deflate.server_no_context_takeover = true;
  deflate.msg_size_threshold = options.compressThreshold;
  c.ws.set_option(deflate);
  const std::string agent = options.userAgent;
  c.ws.set_option(websocket::stream_base::decorator([agent](websocket::request_type& req) {
    if (!agent.empty()) req.set(beast::http::field::user_agent, agent);
    // Exactly this offer, with no window-size parameters.
    req.set(beast::http::field::sec_websocket_extensions, kDeflateOffer);
  }));
  // The answer to the application's close frame echoes its code and reason.
  c.ws.control_callback([&c](websocket::frame_type kind, beast::string_view reason) {
    if (kind == websocket::frame_type::close) c.ws.next_layer().Expect(c.ws.reason().code, reason);
  });
  // The size limit is applied while reading, so that the close can say why.
  c.ws.read_message_max(0);
  c.ws.auto_fragment(false);

  websocket::response_type res;
  error_code ec = c.onIo<error_code>([&](auto done) {
    c.ws.async_handshake(res, options.host, options.target, done);
  });
  if (ec == websocket::error::upgrade_declined) {
    return errors::New("failed to WebSocket dial: expected handshake response status code 101 but got " +
                       std::to_string(res.result_int()));
  }
  if (ec) return errors::New("failed to WebSocket dial: " + errors::LowerFirst(ec.message()));
  limits.handshake_timeout = options.closeTimeout;  // bounds the closing handshake from now on
  c.onIo<int>([&](auto done) {
    c.ws.set_option(limits);
    done(0);
  });
  return conn;
}

bool Conn::Read(std::string& message, ReadFailure& failure) {
  Impl& c = *impl_;
  error_code ec;
  {
    std::unique_lock<std::mutex> lock(c.readMu);
    c.resumeReading();
    c.readCv.wait(lock, [&] { return !c.arrived.empty() || c.readEnded; });
    if (!c.arrived.empty()) {
      message = std::move(c.arrived.front());
      c.arrived.pop_front();
      c.arrivedBytes -= message.size();
      c.resumeReading();
      return true;
    }
    ec = c.readErr;
  }
  failure = ReadFailure{};
  if (ec == websocket::error::closed) {
    // The layer has answered the peer's close frame already.
    c.closed = true;
    failure.peerClosed = true;
    const websocket::close_reason cr = c.onIo<websocket::close_reason>(
        [&](auto done) { done(c.ws.reason()); });
    // A close frame without a status code stands for 1005 ("no status received").
    failure.code = cr.code == websocket::close_code::none ? 1005 : cr.code;
    failure.reason = std::string(cr.reason.data(), cr.reason.size());
    failure.err = errors::New("failed to read: received close frame");
    return false;
  }
  if (ec) {
    c.closed = true;
    failure.err = errors::New("failed to read: " + errors::LowerFirst(ec.message()));
    return false;
  }
  const std::string limited = "read limited at " + std::to_string(c.opts.readLimit + 1) + " bytes";
  (void)Close(1009, limited);
  failure.err = errors::New("failed to read: " + limited);
  return false;
}

errors::Error Conn::WriteText(std::string_view data, bool wait) {
  Impl& c = *impl_;
  std::lock_guard<TimedLock> lock(c.writeMu);
  if (c.closed) return errors::New("failed to write: " + ErrAlreadyWroteClose.Message());
  bool wake = false;
  {
    std::unique_lock<std::mutex> q(c.queueMu);
    c.queueCv.wait(q, [&] { return c.queued < kMaxQueued || c.writeErr; });
    if (c.writeErr) return errors::New("failed to write: " + errors::LowerFirst(c.writeErr.message()));
    c.queued += data.size();
    c.pending.emplace_back(data);
    wake = !c.writerActive;
    c.writerActive = true;
  }
  if (wake) net::post(c.ioc, [&c] { c.writeNext(); });
  if (!wait) return {};
  std::unique_lock<std::mutex> q(c.queueMu);
  c.queueCv.wait(q, [&] { return c.queued == 0 || c.writeErr; });
  if (c.writeErr) return errors::New("failed to write: " + errors::LowerFirst(c.writeErr.message()));
  return {};
}

errors::Error Conn::Close(int code, std::string_view reason) {
  Impl& c = *impl_;
  std::unique_lock<TimedLock> lock(c.writeMu, std::defer_lock);
  if (!lock.try_lock_for(c.opts.closeTimeout)) {
    // A write that never finishes (the peer stopped reading) must not hold the close up.
    Shutdown();
    return errors::New("failed to close: a write is stuck; connection dropped");
  }
  if (c.closed.exchange(true)) {
    return errors::New("failed to close WebSocket: " + ErrAlreadyWroteClose.Message());
  }
  // The close frame goes after every message already queued.
  (void)c.drain(c.opts.closeTimeout);
  websocket::close_reason cr(static_cast<std::uint16_t>(code));
  if (reason.size() > kMaxCloseReason) {
    cr.code = static_cast<std::uint16_t>(websocket::close_code::internal_error);
    (void)io::Stderr().Write("websocket: failed to encode close frame: reason is " +
                             std::to_string(reason.size()) + " bytes long, at most " +
                             std::to_string(kMaxCloseReason) + " fit\n");
  } else {
    cr.reason.assign(reason.data(), reason.size());
  }
  error_code ec = c.onIo<error_code>([&](auto done) { c.ws.async_close(cr, done); });
  if (ec) return errors::New("failed to close WebSocket: " + errors::LowerFirst(ec.message()));
  return {};
}

void Conn::Shutdown() {
  Impl& c = *impl_;
  c.closed = true;
  c.onIo<int>([&](auto done) {
    error_code ignored;
    auto& sock = beast::get_lowest_layer(c.ws);
    if (sock.is_open()) {
      sock.shutdown(net::socket_base::shutdown_both, ignored);
      sock.close(ignored);
    }
    done(0);
  });
}


}  // namespace kivo::ws
