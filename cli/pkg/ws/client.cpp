/*
 * Runs a remote command over one WebSocket and turns the way the session ends into an error value.
 * Connect must succeed before Run, which sends the start message and then dispatches messages on
 * the calling thread. The receiver thread and the resize watcher feed a single queue that this
 * dispatch loop empties, while a detached stdin relay waits at a gate until a ready message opens
 * it. The relay and the loop both write to the socket, so message writes share a mutex. Run winds
 * down through one clean-up step whose order matters.
 */
#include "pkg/ws/client.h"

#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "internal/version/version.h"
#include "pkg/api/client.h"
#include "pkg/api/dialer.h"
#include "lib/log/log.h"
#include "pkg/stream/jsonifier.h"
#include "pkg/stream/terminfo.h"
#include "pkg/ws/conn.h"
#include "pkg/ws/floodgate.h"
#include "pkg/ws/notify.h"

namespace kivo::ws {

namespace {

constexpr std::size_t kRelayBuffer = 32768;

errors::Error writeRaw(Client::Shared& s, std::string_view bytes) {
  // Held across the trace line as well as the write, so the log shows messages in the order they
  // were sent.
  std::lock_guard<std::mutex> lock(s.mu);
  if (log::Enabled(log::Level::Trace)) log::Trace("sending raw message: " + std::string(bytes));
  if (!s.ws) return errors::Wrap("websocket write", errors::New("not connected"));
  return errors::Wrap("websocket write", s.ws->WriteText(bytes));
}

errors::Error encode(Client::Shared& s, const Message& message) {
  std::lock_guard<std::mutex> lock(s.mu);
  if (log::Enabled(log::Level::Trace)) log::Trace("encoding message: " + message.String());
  if (!s.ws) return errors::Wrap("write json to websocket", errors::New("not connected"));
  return errors::Wrap("write json to websocket",
                      s.ws->WriteText(message.ToJSONMessage().Encode() + "\n", true));
}

errors::Error closeWith(Client::Shared& s, const errors::Error& err) {
  log::Debug("closing websocket connection: " + errors::Text(err));
  if (!s.ws) return errors::Wrap("websocket close", errors::New("not connected"));
  if (err) return errors::Wrap("websocket close", s.ws->Close(1011, err.Message()));
  return errors::Wrap("websocket close", s.ws->Close(1000, "thanks!"));
}

// Reports a failed read or undecodable message as an EndMessage on the queue, so the dispatch loop
// sees the end only after the messages read before it.
void receiveMessages(std::shared_ptr<Client::Shared> s, Context ctx,
                     std::shared_ptr<MessageQueue> incoming) {
  while (!ctx.Done()) {
    std::string bytes;
    ReadFailure failure;
    if (!s->ws->Read(bytes, failure)) {
      // Once the session is canceled, a failed read is just the effect of Shutdown; the loop
      // condition then ends the thread without queuing an EndMessage.
      if (ctx.Done()) continue;
      auto end = failure.peerClosed ? std::make_shared<EndMessage>(failure.code, failure.reason)
                                    : std::make_shared<EndMessage>(1006, failure.err.Message());
      incoming->Push(end);
      return;
    }
    // The application is told 1007, but the session's own result carries 1006 with the decoder's
    // text, since no close frame from the peer supplied a code.
    auto decoded = JSONMessage::DecodeJSON(bytes);
    if (!decoded.ok()) {
      (void)s->ws->Close(1007, "failed to unmarshal JSON");
      incoming->Push(std::make_shared<EndMessage>(
          1006, "failed to unmarshal JSON: " + decoded.err().Message()));
      return;
    }
    auto message = std::make_shared<JSONMessage>(std::move(decoded).value());
    if (log::Enabled(log::Level::Trace)) log::Trace("received message: " + message->String());
    if (!incoming->Push(message)) return;
  }
}

// The relay runs detached and holds in by reference, so the caller's reader must stay valid until
// the relay's last read, even after Run has returned.
void relayStdin(std::shared_ptr<Client::Shared> s, std::shared_ptr<floodGate> gate,
                Context session, io::Reader& in) {
  log::Trace("stdin relay waiting for ready message");
  // No input is consumed before the gate opens, so a session that ends early leaves stdin unread.
  if (errors::Error err = gate->Wait()) {
    log::Debug("canceled starting stdin relay: " + err.Message());
    return;
  }
  stream::JSONifier records(in, "stdin", false);
  log::Debug("relaying stdin to websocket");
  std::vector<char> buf(kRelayBuffer);
  std::size_t total = 0;
  for (;;) {
    std::size_t n = 0;
    errors::Error err = records.Read(buf.data(), buf.size(), n);
    // Data is handled before the error, because one read may deliver both the last bytes and the
    // end of input.
    if (n > 0) {
      // Input that arrives after the session has ended is not sent.
      if (session.Done()) return;
      if (errors::Error werr = writeRaw(*s, std::string_view(buf.data(), n))) {
        // Replaces even an end-of-input error, so a failed final write is logged as a failure and
        // not counted as a normal finish.
        err = werr;
      } else {
        // Counts the bytes of the JSON records sent, not of the raw input.
        total += n;
      }
    }
    if (errors::Is(err, io::EOF_)) break;
    if (err) {
      log::Error("failed to relay stdin to websocke after " + std::to_string(total) +
                 " bytes: " + err.Message());
      return;
    }
  }
  log::Debug("relayed " + std::to_string(total) + " bytes from stdin to websocket");
}

errors::Error handleMessages(Client::Shared& s, const RunCommandRequest& req,
                             MessageQueue& incoming, floodGate& gate) {
  for (;;) {
    std::optional<std::shared_ptr<const Message>> next = incoming.Pop();
    if (!next) return {};
    const Message& message = **next;
    if (log::Enabled(log::Level::Trace)) log::Trace("handling message: " + message.String());
    const Message* payload = message.Payload();
    if (auto* out = dynamic_cast<const STDOUTMessage*>(payload)) {
      // A failing local output is only logged; the session goes on so that the command's result
      // still arrives.
      if (errors::Error err = req.Streams.Out->Write(out->Text)) {
        log::Error("stdout write: " + err.Message());
      }
    } else if (auto* errOut = dynamic_cast<const STDERRMessage*>(payload)) {
      if (errors::Error err = req.Streams.ErrOut->Write(errOut->Text)) {
        log::Error("stderr write: " + err.Message());
      }
    } else if (auto* end = dynamic_cast<const EndMessage*>(payload)) {
      errors::Error err = end->Err();
      if (err) log::Debug("connection closed: " + err.Message());
      return err;
    } else if (auto* resize = dynamic_cast<const ResizeMessage*>(payload)) {
      // These come from the local resize watcher. A resize message received from the application
      // ends up in the last branch instead.
      log::Trace("resize message received: " + resize->String());
      if (errors::Error err = encode(s, *resize)) {
        log::Error("encode resize message: " + err.Message());
      }
    } else if (auto* ready = dynamic_cast<const ReadyMessage*>(payload)) {
      log::Trace("ready message received: " + ready->String());
      gate.Open();
    } else {
      return errors::WithText(ErrUnexpectedMessageType, message.TypeName());
    }
  }
}

}  // namespace

// The result starts as "/" and is never empty, so back() is valid. For "//a///b" both leading
// slashes are skipped and one of the three is kept, giving "/a/b"; a trailing slash stays.
std::string runTarget(const std::string& path) {
  std::string target = "/";
  for (char c : path) {
    if (c == '/' && target.back() == '/') continue;
    target += c;
  }
  return target;
}

Client::Client()
    : Client([](std::chrono::steady_clock::time_point deadline) -> errors::Result<int> {
        // Checked when dialing, not when constructing, so a Client may be created before the API
        // client exists.
        if (!api::ClientExists()) return ErrAPIClientNotInitialized;
        auto conn = api::DialEndpoint(deadline);
        if (!conn.ok()) return conn.err();
        return conn.value().Release();
      }) {}

Client::Client(DialFunc dial) : dial_(std::move(dial)), s_(std::make_shared<Shared>()) {}

errors::Error Client::Connect(const std::string& path) {
  // One deadline covers both steps: a dial that takes 2 s leaves 3 s for the handshake.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto fd = dial_(deadline);
  if (!fd.ok()) {
    // Returned without a prefix so that callers can compare it directly.
    if (errors::Is(fd.err(), ErrAPIClientNotInitialized)) return fd.err();
    return errors::Wrap("websocket dial", fd.err());
  }
  ConnOptions options;
  options.target = runTarget(path);
  options.userAgent = version::UserAgent;
  options.handshakeTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  auto conn = Conn::Handshake(fd.value(), options);
  if (!conn.ok()) return errors::Wrap("websocket dial", conn.err());
  s_->ws = conn.value();
  return {};
}

errors::Error Client::Encode(const Context&, const Message& message) {
  return encode(*s_, message);
}

errors::Error Client::Write(std::string_view bytes) { return writeRaw(*s_, bytes); }

errors::Error Client::Close(const errors::Error& err) { return closeWith(*s_, err); }

errors::Error Client::Run(const RunCommandRequest& req) {
  // Must come first, because the clean-up step below dereferences ws.
  if (!s_->ws) return errors::Wrap("run session", errors::New("not connected"));
  ws::StartMessage start = req.StartMessage();
  Context session;
  auto incoming = std::make_shared<MessageQueue>(session);
  auto gate = std::make_shared<floodGate>(session);
  stream::RestoreFunc restore;
  std::optional<std::thread> resizeWatcher, interruptWatcher, receiver;
  errors::Error result;

  // The terminal is restored first, before any step that may block. The close frame goes out while
  // the socket is still usable, and canceling precedes Shutdown so that the receiver takes its
  // failed read for a normal end. Joining comes last, as the threads stop only after that.
  auto cleanUp = [&](const errors::Error& closeErr) {
    if (restore) restore();
    (void)closeWith(*s_, closeErr);
    gate->Cancel();
    session.Cancel();
    // Ends a read still pending in the receiver; the stdin relay is left to itself.
    s_->ws->Shutdown();
    for (auto* t : {&receiver, &resizeWatcher, &interruptWatcher}) {
      if (*t && (*t)->joinable()) (*t)->join();
    }
  };

  try {
    if (stream::IsTerminal(*req.Streams.In) && stream::IsTerminal(*req.Streams.Out)) {
      start.Stdin = true;
      start.TTY = true;
      auto dims = stream::GetDimensions(*req.Streams.In);
      if (dims.ok()) {
        start.Cols = dims.value().Width;
        start.Rows = dims.value().Height;
        resizeWatcher = NotifyResize(session, *req.Streams.In, incoming);
      }
      if (req.RawSTDIN) {
        auto raw = stream::MakeRaw(*req.Streams.In);
        if (raw.ok()) {
          restore = raw.value();
        } else {
          log::Debug("invoke raw mode on input stream: " + raw.err().Message());
        }
      }
    } else if (stream::HasData(*req.Streams.In)) {
      start.Stdin = true;
    }

    interruptWatcher = std::thread(waitInterrupt, session);
    receiver = std::thread(receiveMessages, s_, session, incoming);

    if (errors::Error err = encode(*s_, start)) {
      cleanUp({});
      return errors::Wrap("send start message", err);
    }
    // Detached because a read blocked on stdin cannot be ended from here; joining it would hold up
    // Run until more input came.
    if (start.Stdin) {
      std::thread(relayStdin, s_, gate, session, std::ref(*req.Streams.In)).detach();
    }
    log::Trace("waiting for handlers to finish");
    result = handleMessages(*s_, req, *incoming, *gate);
  } catch (const std::exception& e) {
    // The threads must be joined before the exception leaves, since destroying a joinable
    // std::thread terminates the process.
    cleanUp(errors::WithText(ErrPanic, e.what()));
    throw;
  }
  if (result) {
    log::Debug("command failed: " + result.Message());
  } else {
    log::Debug("command completed successfully");
  }
  cleanUp(result);
  return result;
}

}  // namespace kivo::ws
