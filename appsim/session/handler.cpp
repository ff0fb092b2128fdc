// The WebSocket side of a session; the only file of the runner that sees Boost.Beast.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "appsim/session/outputcodec.h"
#include "appsim/session/program.h"
#include "appsim/session/scenario.h"
#include "appsim/session/session.h"

namespace appsim::session {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;
using nlohmann::json;
using Descriptor = net::posix::stream_descriptor;

namespace {

// A read of plain text fills one message: the fewer messages, the less work per byte on
// both sides. The envelope around the data takes well under 64 bytes.
constexpr std::size_t kReadChunk = kMaxMessage - 64;
constexpr int kUnknownCommand = 4004;
constexpr auto kOutputGrace = std::chrono::seconds(1);

websocket::close_reason closeReason(int code, const std::string& reason) {
  websocket::close_reason cr(static_cast<std::uint16_t>(code));
  // A close frame carries at most 125 bytes and the code takes two, which leaves 123 for the
  // reason; a longer one is cut.
  cr.reason.assign(reason.data(), std::min<std::size_t>(reason.size(), 123));
  return cr;
}

// Runs one session from handshake to close. Serve reads the start message with blocking calls,
// then runs the I/O loop, whose handlers do the rest on that one thread, so the members need no
// lock; waiter_ only posts the exit status to it. Once the command is accepted, whatever goes to
// the client passes through send and pump, in order. Handlers hold a shared_ptr to the Runner, so
// it has to be created with make_shared.
class Runner : public std::enable_shared_from_this<Runner> {
 public:
  Runner(Socket socket, const Scenario& scenario, LogFunc log)
      : ws_(std::move(socket)), scenario_(scenario), log_(std::move(log)) {}

  void Serve(const Request& request);

 private:
  // A message, or the end of the session: a close with code and reason, or a drop.
  struct Outgoing {
    enum Kind { Message, Close, Drop } kind = Message;
    std::string text = {};  // the message, or the close's reason
    bool binary = false;
    int code = 0;
    std::function<void()> then = {};  // called once a message has gone out
  };

  bool startSession();
  void afterReady();
  void startProgram(const json& start);
  void readClient();
  void onClientMessage(const std::string& text);
  // Input for the program, unless it reaches the scenario's drop point; reads on once the
  // program has taken it.
  void writeInput(std::string data);
  void closeInput();
  void readOutput(Descriptor& from, OutputCodec& codec);
  void onExit(int status);
  void maybeFinish();
  void finish();
  void send(Outgoing item);
  void pump();
  void abort();
  // Adds n to count; true once it reaches the limit, if there is one.
  static bool limitReached(const std::optional<std::size_t>& limit, std::size_t& count, std::size_t n);
  void dropAfter(std::size_t count, const char* what);

  net::io_context& ioc() { return static_cast<net::io_context&>(ws_.get_executor().context()); }

  websocket::stream<Socket> ws_;
  const Scenario& scenario_;
  LogFunc log_;
  const CommandSpec* spec_ = nullptr;
  beast::flat_buffer in_;
  std::deque<Outgoing> queue_;
  // True while a write or close is under way: the stream takes only one at a time.
  bool writing_ = false;
  bool ended_ = false;       // a close or drop is queued or done
  bool clientGone_ = false;
  std::size_t inputBytes_ = 0, outputBytes_ = 0;

  Started program_;
  std::unique_ptr<Descriptor> terminal_, input_, output_, errorOutput_;
  OutputCodec stdoutCodec_{"stdout"}, stderrCodec_{"stderr"};
  std::array<char, kReadChunk> outBuf_{}, errBuf_{};
  int openOutputs_ = 0;
  bool exited_ = false;
  int status_ = 0;
  std::thread waiter_;
  // Keeps run() going while the program lives, even with nothing else to wait for, so that onExit
  // can still be delivered.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> exitGuard_;
  net::steady_timer readyTimer_{ws_.get_executor()}, graceTimer_{ws_.get_executor()};
};

void Runner::Serve(const Request& request) {
  websocket::permessage_deflate deflate;
  deflate.server_enable = scenario_.compression;
  deflate.msg_size_threshold = 512;
  // Compressing output is most of the stand-in's work when it is on; the fastest level
  // costs a fraction of the default's and shrinks text output almost as much.
  deflate.compLevel = 1;
  ws_.set_option(deflate);
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = std::chrono::seconds(5);
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws_.set_option(limits);
  ws_.read_message_max(1 << 20);
  ws_.auto_fragment(false);
  error_code ec;
  ws_.accept(request, ec);
  if (ec) {
    log_("session: handshake failed: " + ec.message());
    return;
  }
  if (!startSession()) return;
  ioc().run();
  if (program_.pid > 0 && !exited_) Kill(program_.pid);
  if (waiter_.joinable()) waiter_.join();
}

bool Runner::startSession() {
  error_code ec;
  ws_.read(in_, ec);
  if (ec) {
    log_("session: no start message: " + ec.message());
    return false;
  }
  const std::string text = beast::buffers_to_string(in_.data());
  in_.clear();
  // Without exceptions, bad JSON gives a discarded value, which is no object. That test comes
  // first because value() throws on anything else.
  json start = json::parse(text, nullptr, false);
  if (!start.is_object() || start.value("type", json()) != "start" || !start.contains("data") ||
      !start["data"].is_object() || !start["data"].value("command", json("")).is_string()) {
    log_("session: first message is not a start message: " + text.substr(0, 200));
    ws_.close(closeReason(1008, "expected a start message"), ec);
    return false;
  }
  const json& data = start["data"];
  const std::string command = data.value("command", "");
  spec_ = scenario_.Find(command);
  log_("session: start " + data.dump(-1, ' ', false, json::error_handler_t::replace));
  if (spec_ == nullptr) {
    ws_.close(closeReason(kUnknownCommand, "unknown command: " + command), ec);
    return false;
  }

  for (const Scripted& s : spec_->before) send({.text = s.text, .binary = s.binary});
  if (!spec_->program.empty()) {
    try {
      startProgram(data);
    } catch (const std::exception& e) {
      log_(std::string("session: ") + e.what());
      send({.kind = Outgoing::Close, .text = "cannot start program: " + std::string(e.what()), .code = 1011});
      // True although nothing was started: the queued close needs the loop to go out.
      return true;
    }
  }
  // Output is not held back by this delay: with 200 ms and a program that prints after 50, the
  // client gets output before "ready".
  readyTimer_.expires_after(std::chrono::milliseconds(spec_->readyDelayMs));
  readyTimer_.async_wait([self = shared_from_this()](error_code e) {
    if (!e) self->afterReady();
  });
  readClient();
  return true;
}

void Runner::afterReady() {
  // A program that exits during the delay may have ended the session, and then no "ready" is sent.
  if (ended_) return;
  for (int i = 0; i < spec_->readyCount; ++i) send({.text = R"({"type":"ready","data":null})"});
  for (const Scripted& s : spec_->after) send({.text = s.text, .binary = s.binary});
  // A drop wins over a close, and with a program the close is left to finish. With no program,
  // drop or close, the session stays open until the client leaves or the input limit is reached.
  if (spec_->drop) {
    send({.kind = Outgoing::Drop});
  } else if (spec_->program.empty() && spec_->close) {
    send({.kind = Outgoing::Close, .text = spec_->close->reason, .code = spec_->close->code});
  }
}

void Runner::startProgram(const json& start) {
  Launch launch;
  launch.program = spec_->program;
  // The client's arguments follow the scenario's. Entries that are not strings are skipped, but a
  // cwd, tty or size of the wrong type throws, and startSession turns that into a close with 1011.
  launch.args = spec_->args;
  if (start.contains("args") && start["args"].is_array()) {
    for (const auto& a : start["args"]) {
      if (a.is_string()) launch.args.push_back(a.get<std::string>());
    }
  }
  if (start.contains("env") && start["env"].is_object()) {
    for (const auto& [k, v] : start["env"].items()) {
      if (v.is_string()) launch.env[k] = v.get<std::string>();
    }
  }
  launch.cwd = start.value("cwd", "");
  launch.tty = start.value("tty", false);
  launch.input = start.value("stdin", false);
  launch.cols = start.value("width", 0);
  launch.rows = start.value("height", 0);
  program_ = Start(launch);
  log_("session: started " + launch.program + " pid " + std::to_string(program_.pid) +
       (launch.tty ? " on a terminal" : " with pipes"));

  auto& io = ioc();
  if (program_.terminal >= 0) {
    terminal_ = std::make_unique<Descriptor>(io, program_.terminal);
    openOutputs_ = 1;
    readOutput(*terminal_, stdoutCodec_);
  } else {
    if (program_.input >= 0) input_ = std::make_unique<Descriptor>(io, program_.input);
    output_ = std::make_unique<Descriptor>(io, program_.output);
    errorOutput_ = std::make_unique<Descriptor>(io, program_.errorOutput);
    openOutputs_ = 2;
    readOutput(*output_, stdoutCodec_);
    readOutput(*errorOutput_, stderrCodec_);
  }
  exitGuard_.emplace(io.get_executor());
  const int pid = program_.pid;
  waiter_ = std::thread([self = shared_from_this(), pid] {
    // Wait blocks, so it has a thread of its own; the result is posted so that onExit runs among
    // the other handlers.
    const int status = Wait(pid);
    net::post(self->ioc(), [self, status] { self->onExit(status); });
  });
}

void Runner::readClient() {
  // Only one read may be pending, so each message leads to one more call of readClient, or to none
  // when the session drops.
  ws_.async_read(in_, [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) {
      if (!self->ended_) {
        self->log_("session: client went away: " + ec.message());
        self->clientGone_ = true;
        self->abort();
      }
      return;
    }
    const std::string text = beast::buffers_to_string(self->in_.data());
    // The read appends to in_, so an old message left there would run into the next.
    self->in_.clear();
    self->onClientMessage(text);
  });
}

// Reads on at once, or once the message's input has been taken.
void Runner::onClientMessage(const std::string& text) {
  json m = json::parse(text, nullptr, false);
  const std::string type = m.is_object() && m.contains("type") && m["type"].is_string()
                               ? m["type"].get<std::string>()
                               : "";
  json data = m.is_object() && m.contains("data") ? std::move(m["data"]) : nullptr;
  // writeInput takes over the duty to read on, so the call at the end must not be reached.
  if (type == "stdin" && data.is_string()) return writeInput(std::move(data.get_ref<std::string&>()));
  if (type == "stdin" && data.is_null()) {
    closeInput();
  } else if (type == "resize" && data.is_object() && terminal_ && data.value("height", json(0)).is_number() &&
             data.value("width", json(0)).is_number()) {
    Resize(program_.terminal, data.value("height", 0), data.value("width", 0));
    log_("session: resize " + data.dump());
  } else {
    log_("session: ignored message " + text.substr(0, 200));
  }
  readClient();
}

void Runner::writeInput(std::string data) {
  // Counted before writing, so the message that reaches the limit is not delivered: with a limit
  // of 10 and two messages of 6 bytes, the program gets the first, and the second brings the count
  // to 12 and drops.
  if (limitReached(spec_->dropAfterInputBytes, inputBytes_, data.size())) return dropAfter(inputBytes_, "input");
  Descriptor* to = terminal_ ? terminal_.get() : input_.get();
  if (to == nullptr || !to->is_open()) return readClient();
  auto buffer = std::make_shared<std::string>(std::move(data));
  net::async_write(*to, net::buffer(*buffer),
                   [self = shared_from_this(), buffer](error_code ec, std::size_t) {
                     if (ec) self->log_("session: program input: " + ec.message());
                     self->readClient();
                   });
}

void Runner::closeInput() {
  if (terminal_) {
    // A terminal has no end of its own: the end-of-input character stands for it.
    auto eof = std::make_shared<std::string>(1, EndOfInput(program_.terminal));
    net::async_write(*terminal_, net::buffer(*eof), [eof](error_code, std::size_t) {});
  } else if (input_) {
    error_code ignored;
    // Closing our end of the pipe lets the program read end of file.
    input_->close(ignored);
  }
}

void Runner::readOutput(Descriptor& from, OutputCodec& codec) {
  char* buf = &from == errorOutput_.get() ? errBuf_.data() : outBuf_.data();
  from.async_read_some(
      net::buffer(buf, kReadChunk),
      [self = shared_from_this(), &from, &codec, buf](error_code ec, std::size_t n) {
        if (ec) {
          // Any error counts as the end; a Linux terminal reports its end as one. Flush gives out
          // what the codec still held, and must come before maybeFinish, which may queue the
          // close.
          for (auto& m : codec.Flush()) self->send({.text = m});
          --self->openOutputs_;
          return self->maybeFinish();
        }
        auto messages = codec.Add(std::string_view(buf, n));
        if (limitReached(self->spec_->dropAfterOutputBytes, self->outputBytes_, n)) {
          // Unlike input, the output that reaches the limit is sent before the drop. Both outputs
          // count together: with a limit of 100, 60 bytes from each drop after 120.
          for (auto& m : messages) self->send({.text = std::move(m)});
          return self->dropAfter(self->outputBytes_, "output");
        }
        // No message means no write to wait for, so reading has to go on from here.
        if (messages.empty()) return self->readOutput(from, codec);
        // The next read waits until this output has gone out: the client sets the pace.
        for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
          self->send({.text = std::move(messages[i])});
        }
        // Only the last message carries the next read. If the session ends first, send discards
        // the message or abort has closed the descriptor, and reading stops.
        self->send({.text = std::move(messages.back()), .then = [self, &from, &codec] {
                      if (from.is_open()) self->readOutput(from, codec);
                    }});
      });
}

void Runner::onExit(int status) {
  exited_ = true;
  status_ = status;
  exitGuard_.reset();
  log_("session: program exited with status " + std::to_string(status));
  maybeFinish();
  if (openOutputs_ > 0 && !ended_) {
    // Output still held open by a process the program left behind is not waited for long.
    graceTimer_.expires_after(kOutputGrace);
    graceTimer_.async_wait([self = shared_from_this()](error_code e) {
      if (!e) self->finish();
    });
  }
}

void Runner::maybeFinish() {
  // Called on exit and at the end of each output, as they come in any order; the last of them
  // finishes.
  if (exited_ && openOutputs_ <= 0) finish();
}

void Runner::finish() {
  // The grace timer and the last output may both lead here; only the first call sends a close.
  if (ended_ || clientGone_) return;
  graceTimer_.cancel();
  // A scripted close replaces only a failing status. Without one the code carries the status: 3
  // closes with 4003 and "exit status 3".
  if (status_ == 0) {
    send({.kind = Outgoing::Close, .code = 1000});
  } else if (spec_->close) {
    send({.kind = Outgoing::Close, .text = spec_->close->reason, .code = spec_->close->code});
  } else {
    send({.kind = Outgoing::Close, .text = "exit status " + std::to_string(status_), .code = 4000 + status_});
  }
}

void Runner::send(Outgoing item) {
  if (ended_) return;
  // Set on queueing, not on sending: what was queued before still goes out, and whatever comes
  // later is discarded.
  if (item.kind != Outgoing::Message) ended_ = true;
  queue_.push_back(std::move(item));
  if (!writing_) pump();
}

void Runner::pump() {
  if (queue_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  Outgoing item = std::move(queue_.front());
  queue_.pop_front();
  auto self = shared_from_this();
  if (item.kind == Outgoing::Drop) {
    log_("session: dropping the connection");
    abort();
    return;
  }
  if (item.kind == Outgoing::Close) {
    log_("session: closing with " + std::to_string(item.code) + " \"" + item.text + "\"");
    ws_.async_close(closeReason(item.code, item.text), [self](error_code ec) {
      if (ec) self->log_("session: close: " + ec.message());
      self->abort();
    });
    return;
  }
  auto text = std::make_shared<std::string>(std::move(item.text));
  ws_.binary(item.binary);
  ws_.async_write(net::buffer(*text), [self, text, then = std::move(item.then)](error_code ec,
                                                                              std::size_t) {
    if (ec) {
      self->log_("session: write: " + ec.message());
      self->clientGone_ = true;
      self->queue_.clear();
      self->writing_ = false;
      return self->abort();
    }
    // writing_ is still true here, so a send from then only queues, and the pump below takes it.
    if (then) then();
    self->pump();
  });
}

bool Runner::limitReached(const std::optional<std::size_t>& limit, std::size_t& count,
                          std::size_t n) {
  count += n;
  return limit && count >= *limit;
}

void Runner::dropAfter(std::size_t count, const char* what) {
  log_("session: dropping after " + std::to_string(count) + " bytes of " + what);
  send({.kind = Outgoing::Drop});
}

// Ends everything this session still has open.
void Runner::abort() {
  // May run more than once. Killing the program lets waiter_ post the exit that releases
  // exitGuard_; closing the descriptors and cancelling the timers ends their handlers with an
  // error. With nothing left to wait for, run() returns.
  ended_ = true;
  if (program_.pid > 0 && !exited_) Kill(program_.pid);
  error_code ignored;
  for (auto* d : {&terminal_, &input_, &output_, &errorOutput_}) {
    if (*d && (*d)->is_open()) (*d)->close(ignored);
  }
  readyTimer_.cancel();
  graceTimer_.cancel();
  // No close frame is sent here, so after a drop the client just loses the connection.
  auto& sock = beast::get_lowest_layer(ws_);
  if (sock.is_open()) {
    sock.shutdown(net::socket_base::shutdown_both, ignored);
    sock.close(ignored);
  }
}

}  // namespace

UpgradeHandler MakeHandler(const json& scenario, LogFunc log) {
  // A program that stops reading its input must not take the stand-in down with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // Parsed once and shared read-only by the sessions' threads; the handler's shared_ptr keeps it
  // alive for the reference in each Runner.
  auto parsed = std::make_shared<const Scenario>(ParseScenario(scenario));
  return [parsed, log](Socket socket, Request request) {
    // The session runs its own I/O loop on the connection's thread.
    std::make_shared<Runner>(std::move(socket), *parsed, log)->Serve(request);
  };
}

}  // namespace appsim::session
