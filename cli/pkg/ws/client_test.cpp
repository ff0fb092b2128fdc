// The session client against a scripted application on the other end of a socket pair.
#include "pkg/ws/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "lib/log/log.h"
#include "pkg/ws/conn.h"

namespace kivo::ws {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Socket = net::generic::stream_protocol::socket;
using nlohmann::json;

// The application's side: a Beast server running a test's script on its own thread.
class App {
 public:
  // One live connection as a script sees it. The references point at objects owned by the App and
  // its thread, so a Side must not be kept after the script returns.
  struct Side {
    websocket::stream<Socket>& ws;
    beast::http::request<beast::http::string_body>& request;
    // The next message as JSON, or null when the client closed or the connection ended.
    json Read() {
      beast::flat_buffer buf;
      beast::error_code ec;
      ws.read(buf, ec);
      if (ec) {
        // Only this error means that a close frame arrived. After any other failure closeCode
        // keeps its earlier value, which lets a test tell a dropped connection from a closed one.
        if (ec == websocket::error::closed) {
          closeCode = ws.reason().code;
          closeReason = std::string(ws.reason().reason.data(), ws.reason().reason.size());
        }
        return nullptr;
      }
      // The raw text is kept because parsing loses what some tests compare byte for byte: field
      // order, escapes and the final line feed.
      lastRaw = beast::buffers_to_string(buf.data());
      return json::parse(lastRaw);
    }
    // Reads until the client's close frame (or the end) and records it.
    void DrainToClose() {
      while (!Read().is_null()) {
      }
    }
    // This overload of write throws on failure, and an exception that leaves the script ends the
    // whole process, so send only while the client is still connected.
    void Send(const std::string& text) { ws.write(net::buffer(text)); }
    void SendJSON(const json& m) { Send(m.dump()); }
    // Beast's close sends the frame and then reads on until the client's close frame comes,
    // discarding data messages in between. Code 0 makes a frame with no status code at all.
    void Close(int code, const std::string& reason) {
      websocket::close_reason cr(static_cast<std::uint16_t>(code));
      cr.reason.assign(reason.data(), reason.size());
      beast::error_code ec;
      ws.close(cr, ec);
      // The client's answering close frame.
      if (!ec) {
        closeCode = ws.reason().code;
        closeReason = std::string(ws.reason().reason.data(), ws.reason().reason.size());
      }
    }
    // Ends the connection without a close frame, so the client meets an end of file in its read.
    void Drop() {
      beast::error_code ec;
      beast::get_lowest_layer(ws).shutdown(net::socket_base::shutdown_both, ec);
      beast::get_lowest_layer(ws).close(ec);
    }
    bool Pending() {
      pollfd p{beast::get_lowest_layer(ws).native_handle(), POLLIN, 0};
      return poll(&p, 1, 0) == 1;
    }
    // Stays -1 when no close frame was seen; a frame without a status code gives 0.
    int closeCode = -1;
    std::string closeReason;
    std::string lastRaw;
  };
  using Script = std::function<void(Side&)>;

  // Connects the two ends with a socket pair: one descriptor waits for Dial, the other is served
  // on the new thread. The thread captures this, so the App must stay in place until it is joined.
  explicit App(Script script, bool deflate = true) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    clientFd = fds[0];
    thread_ = std::thread([this, fd = fds[1], script, deflate] {
      net::io_context io;
      // The socket takes over the descriptor and closes it when the thread function ends. A script
      // that returns without Close therefore looks like a lost connection to the client.
      websocket::stream<Socket> ws(Socket(io, net::generic::stream_protocol(AF_UNIX, 0), fd));
      websocket::permessage_deflate pmd;
      pmd.server_enable = deflate;
      ws.set_option(pmd);
      ws.read_message_max(1 << 20);
      beast::flat_buffer buf;
      beast::error_code ec;
      // The upgrade request is read here and then passed to accept, so that tests can examine its
      // target and headers.
      beast::http::read(beast::get_lowest_layer(ws), buf, request, ec);
      // On a failed handshake the script never runs and closeCode stays -1.
      if (ec) return;
      ws.accept(request, ec);
      if (ec) return;
      Side side{ws, request, -1, "", ""};
      script(side);
      // Copied once the script is over. These fields and request are written on the server thread,
      // so a test must call Join before it reads them.
      closeCode = side.closeCode;
      closeReason = side.closeReason;
    });
  }
  // A joinable std::thread may not be destroyed, so this waits for the script even when an
  // assertion leaves the test early.
  ~App() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  DialFunc Dial() {
    // The deadline has no use here, since the socket is already connected. Each call returns the
    // same descriptor, so one App serves one Connect.
    return [fd = clientFd](std::chrono::steady_clock::time_point) -> errors::Result<int> { return fd; };
  }

  int clientFd = -1;
  beast::http::request<beast::http::string_body> request;
  int closeCode = -1;  // the client's close frame as the app saw it
  std::string closeReason;

 private:
  std::thread thread_;
};

// Input piped in, or a pipe that never ends until the test closes it.
struct InputPipe {
  InputPipe() {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  ~InputPipe() {
    CloseWriter();
    close(fds[0]);
  }
  // The short texts used here fit in the pipe's buffer, so a test can write before anything reads.
  void Write(const std::string& s) { EXPECT_EQ(write(fds[1], s.data(), s.size()), ssize_t(s.size())); }
  void CloseWriter() {
    if (fds[1] >= 0) close(fds[1]);
    // Marks the writer as closed, so the destructor does not close a descriptor number that may
    // have been reused since.
    fds[1] = -1;
  }
  int fds[2];
};

// Counts the reads that returned data, so that a test can wait until an abandoned stdin
// relay has had its last read before the input goes away under it.
class CountingReader : public io::Reader {
 public:
  explicit CountingReader(int fd) : in_(fd) {}
  errors::Error Read(char* buf, std::size_t size, std::size_t& n) override {
    errors::Error err = in_.Read(buf, size, n);
    std::lock_guard<std::mutex> lock(mu_);
    if (n > 0) ++reads_;
    read_.notify_all();
    return err;
  }
  // Forwarded so that the session sees a reader with a descriptor, just as with a plain FdReader.
  int Fd() const override { return in_.Fd(); }
  void WaitForReads(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate looks at the running count, so reads that finished before this call are
    // included and no wakeup can be missed.
    read_.wait(lock, [&] { return reads_ >= count; });
  }

 private:
  io::FdReader in_;
  std::mutex mu_;
  std::condition_variable read_;
  int reads_ = 0;
};

// Notes whether the input was read before the application said "ready".
class ReadWatcher : public io::Reader {
 public:
  ReadWatcher(int fd, const std::atomic<bool>& ready) : in_(fd), ready_(ready) {}
  errors::Error Read(char* buf, std::size_t size, std::size_t& n) override {
    // Checked before the read, because the read itself may block until after "ready" and would
    // then hide that it began too early.
    if (!ready_) readBeforeReady = true;
    return in_.Read(buf, size, n);
  }
  int Fd() const override { return in_.Fd(); }
  // Atomic because the relay thread sets it while the test thread reads it.
  std::atomic<bool> readBeforeReady{false};

 private:
  io::FdReader in_;
  const std::atomic<bool>& ready_;
};

// Keeps what is written and lets a test wait for a text to show up in it.
class WatchedWriter : public io::Writer {
 public:
  // Called from the thread that runs the session while a script waits in WaitFor on the server
  // thread, hence the lock around the text.
  errors::Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(data);
    changed_.notify_all();
    return {};
  }
  std::string str() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  void WaitFor(const std::string& part) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return text_.find(part) != std::string::npos; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string text_;
};

// Waits until done() holds: for a state that another thread reaches but does not announce.
template <class Done>
void WaitUntil(Done done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole trace is captured, both to be printed when a session fails and to be searched by
    // the interrupt test.
    log::SetOutput(&logs);
    log::SetLevel(log::Level::Trace);
  }
  // Detaches the logger before the fixture's members go away, since it was given a pointer to
  // logs.
  void TearDown() override { log::SetOutput(nullptr); }

  // The request holds pointers to the reader and to the fixture's writers, so they must outlive
  // the session. Neither writer is a terminal; a test that wants terminal behavior has to replace
  // Out.
  RunCommandRequest Request(io::Reader& in) {
    RunCommandRequest req;
    req.Streams = {&in, &out, &errOut};
    req.Command = "tools run";
    req.Args = {"a"};
    req.Flags = {{"help", false}};
    req.Env = {{"LANG", "C"}};
    req.Cwd = "/tmp";
    return req;
  }

  io::StringWriter logs, errOut;
  WatchedWriter out;
};

const std::string kReady = R"({"type":"ready","data":null})";

TEST_F(ClientTest, HandshakeAsksForTheRunPathWithAgentAndCompressionOffer) {
  App app([](App::Side&) {});
  Client c(app.Dial());
  // An error converts to true when it is set, so ASSERT_FALSE means success. The double slash
  // checks that the cleaned path is what reaches the request line.
  ASSERT_FALSE(c.Connect("//run-command"));
  app.Join();
  EXPECT_EQ(app.request.target(), "/run-command");
  EXPECT_EQ(app.request[beast::http::field::host], "api");
  EXPECT_EQ(app.request[beast::http::field::user_agent], "kivo-cli/v0.13.0");
  EXPECT_EQ(app.request[beast::http::field::sec_websocket_extensions],
            "permessage-deflate; client_no_context_takeover; server_no_context_takeover");
  EXPECT_EQ(app.request[beast::http::field::sec_websocket_protocol], "");
}

TEST(RunTarget, RedundantSlashesGo) {
  EXPECT_EQ(runTarget("/run-command"), "/run-command");
  EXPECT_EQ(runTarget("run-command"), "/run-command");
  EXPECT_EQ(runTarget("//a///b"), "/a/b");
}

TEST_F(ClientTest, HandshakeRefusedNamesTheStatus) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread refuse([fd = fds[1]] {
    // The request is taken before answering, because closing a Unix socket with unread data would
    // give the client a reset instead of the answer.
    char buf[4096];
    (void)!read(fd, buf, sizeof buf);
    const char* answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    (void)!write(fd, answer, strlen(answer));
    close(fd);
  });
  Client c([fd = fds[0]](auto) -> errors::Result<int> { return fd; });
  errors::Error err = c.Connect("/run-command");
  refuse.join();
  EXPECT_EQ(err.Message(),
            "websocket dial: failed to WebSocket dial: expected handshake response status code "
            "101 but got 404");
}

TEST_F(ClientTest, DialFailureIsWrapped) {
  Client c([](auto) -> errors::Result<int> { return errors::New("dialcontex: no such file"); });
  EXPECT_EQ(c.Connect("/run-command").Message(), "websocket dial: dialcontex: no such file");
  Client none([](auto) -> errors::Result<int> { return ErrAPIClientNotInitialized; });
  // The sentinel has to come back without the "websocket dial" prefix that the error above
  // receives.
  EXPECT_EQ(none.Connect("/run-command"), ErrAPIClientNotInitialized);
}

TEST_F(ClientTest, PipedInputIsSentAfterReadyAndEndsWithNull) {
  InputPipe input;
  input.Write("a <b> & \xff\n");
  input.CloseWriter();
  json start;
  std::vector<std::string> records;
  std::atomic<bool> readySent{false};
  ReadWatcher in(input.fds[0], readySent);
  App app([&](App::Side& s) {
    start = s.Read();
    s.SendJSON(json{{"type", "stdout"}, {"data", "early "}});
    // Once the client has written the output, it has been running for a while after the
    // start message: a client that did not wait for "ready" would have read its input.
    out.WaitFor("early ");
    // Set before the message is sent; the other way round, a prompt client could read while the
    // flag was still false and fail the test wrongly.
    readySent = true;
    s.Send(kReady);
    for (;;) {
      json m = s.Read();
      records.push_back(s.lastRaw);
      // A null message means that the connection ended, and null data marks the end of input;
      // either one stops the loop.
      if (m.is_null() || m["data"].is_null()) break;
    }
    s.SendJSON(json{{"type", "stdout"}, {"data", "done"}});
    s.Close(1000, "");
  });
  Client c(app.Dial());
  ASSERT_FALSE(c.Connect("/run-command"));
  EXPECT_FALSE(c.Run(Request(in))) << logs.str();
  app.Join();

  EXPECT_EQ(start["type"], "start");
  EXPECT_EQ(start["data"]["command"], "tools run");
  EXPECT_EQ(start["data"]["args"], json({"a"}));
  EXPECT_EQ(start["data"]["flags"], json({{"help", false}}));
  EXPECT_EQ(start["data"]["env"], json({{"LANG", "C"}}));
  EXPECT_EQ(start["data"]["cwd"], "/tmp");
  EXPECT_EQ(start["data"]["stdin"], true);
  EXPECT_EQ(start["data"]["tty"], false);
  EXPECT_EQ(start["data"]["width"], 0);
  EXPECT_EQ(start["data"]["height"], 0);
  EXPECT_FALSE(in.readBeforeReady);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], R"({"type":"stdin","data":"a \u003cb\u003e \u0026 \ufffd\n"})");
  EXPECT_EQ(records[1], R"({"type":"stdin","data":null})");
  EXPECT_EQ(out.str(), "early done");
}

TEST_F(ClientTest, StartMessageIsOneTextMessageEndingInLineFeed) {
  std::string raw;
  App app([&](App::Side& s) {
    s.Read();
    raw = s.lastRaw;
    s.Close(1000, "");
  });
  Client c(app.Dial());
  ASSERT_FALSE(c.Connect("/run-command"));
  // The reader holds text but is no descriptor-backed input, so the start message must say stdin
  // false and none of the text may be sent.
  io::StringReader in("not sent");
  EXPECT_FALSE(c.Run(Request(in)));
  app.Join();
  // Compared as text, because comparing parsed objects would hide the order of the fields and the
  // line feed at the end.
  EXPECT_EQ(raw,
            R"({"type":"start","data":{"command":"tools run","args":["a"],"flags":{"help":false},)"
            R"("env":{"LANG":"C"},"cwd":"/tmp","width":0,"height":0,"stdin":false,"tty":false}})"
            "\n");
}

TEST_F(ClientTest, EndOfInputRightAfterReadySendsOneNullRecord) {
  InputPipe input;
  // Closed before the session starts, so the relay's first read already meets the end of input;
  // one null record must still be sent.
  input.CloseWriter();
  std::vector<std::string> records;
  App app([&](App::Side& s) {
    s.Read();
    s.Send(kReady);
    s.Send(kReady);  // a second ready changes nothing
    s.Read();
    records.push_back(s.lastRaw);
    s.Close(1000, "");
  });
  Client c(app.Dial());
  ASSERT_FALSE(c.Connect("/run-command"));
  io::FdReader in(input.fds[0]);
  EXPECT_FALSE(c.Run(Request(in)));
  app.Join();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], R"({"type":"stdin","data":null})");
}

// A file redirected into the program is read like piped input; a character device such as
// /dev/null is not input at all.
TEST_F(ClientTest, RegularFileInputIsSentDevNullIsNot) {
  char path[] = "/tmp/ws-input-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file alive, so removing the name now leaves nothing behind even
  // if the test stops early.
  unlink(path);
  ASSERT_EQ(write(fd, "from a file", 11), 11);
  // Writing moved the offset to 11; without going back the client would find the file at its end.
  lseek(fd, 0, SEEK_SET);
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  struct Case {
    int fd;
    bool stdinSent;
    std::vector<std::string> records;
  } cases[] = {
      {fd, true, {R"({"type":"stdin","data":"from a file"})", R"({"type":"stdin","data":null})"}},
      {devNull, false, {}},
  };
  for (const auto& k : cases) {
    json start;
    std::vector<std::string> records;
    App app([&](App::Side& s) {
      start = s.Read();
      s.Send(kReady);
      if (start["data"]["stdin"] == true) {
        for (json m = s.Read(); !m.is_null(); m = s.Read()) {
          records.push_back(s.lastRaw);
          if (m["data"].is_null()) break;
        }
      }
      // An unexpected message makes the client close: whatever it sent comes before that.
      s.Send(R"({"type":"resize","data":null})");
      // Collects anything sent beyond the expected records until the close, so an extra message
      // from either input fails the comparison below.
      for (json m = s.Read(); !m.is_null(); m = s.Read()) records.push_back(s.lastRaw);
    });
    Client c(app.Dial());
    ASSERT_FALSE(c.Connect("/run-command"));
    io::FdReader in(k.fd);
    // Success is not expected here: the resize message ends both sessions with an unexpected-type
    // error.
    EXPECT_TRUE(c.Run(Request(in)));
    app.Join();
    EXPECT_EQ(start["data"]["stdin"], k.stdinSent) << k.fd;
    EXPECT_EQ(records, k.records) << k.fd;
  }
  close(fd);
  close(devNull);
}

TEST_F(ClientTest, CloseCodesBecomeTheSessionResult) {
  struct Case {
    int code;
    std::string reason;
    std::string want;
  };
  // In the first case the close frame carries no status, which the client reports as 1005. Its
  // answer has no status either, so the application records 0 again.
  for (const Case& k : {Case{0, "", "connection closed: (1005) <no reason>"},  // no status code
                        Case{4000, "", "connection closed: (4000) <no reason>"},
                        Case{4003, "exit status 3", "connection closed: (4003) exit status 3"},
                        Case{1000, "bye", ""}}) {
    App app([&](App::Side& s) {
      s.Read();
      s.Close(k.code, k.reason);
    });
    Client c(app.Dial());
    ASSERT_FALSE(c.Connect("/run-command"));
    io::StringReader in("");
    errors::Error err = c.Run(Request(in));
    app.Join();
    EXPECT_EQ(err.Message(), k.want);
    // Among these cases only 1000 counts as a normal end, so only the others carry
    // ErrConnectionClosed.
    if (k.code != 1000) {
      EXPECT_TRUE(errors::Is(err, ErrConnectionClosed));
    }
    // The close frame was answered with the same code (none for none) and reason.
    EXPECT_EQ(app.closeCode, k.code) << k.code;
    EXPECT_EQ(app.closeReason, k.reason) << k.code;
    // The close has been answered already: a further close sends nothing.
    errors::Error again = c.Close({});
    EXPECT_NE(again.Message().find("already wrote close"), std::string::npos) << again.Message();
  }
}

// One way for a session to go wrong. The action runs after the start message has arrived, and the
// expectations cover both sides: the error that Run returns and the close frame that the
// application receives.
struct FailureCase {
  const char* name;
  std::function<void(App::Side&)> act;
  const char* wantErr;  // the error's text, or its beginning where a parser words the rest
  int wantClientCode;  // the client's close frame as the app saw it; -1 none
  const char* wantClientReason;
};

class Failures : public ClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EndTheSessionWithTheirError) {
  const FailureCase& k = GetParam();
  App app([&](App::Side& s) {
    s.Read();
    k.act(s);
    // Waits for the client's close frame so that its code and reason get recorded. After Drop the
    // first read fails at once and closeCode remains -1.
    s.DrainToClose();
  });
  Client c(app.Dial());
  ASSERT_FALSE(c.Connect("/run-command"));
  io::StringReader in("");
  errors::Error err = c.Run(Request(in));
  app.Join();
  // Only the beginning is compared, so the wording that the JSON parser adds after it does not
  // matter.
  EXPECT_EQ(err.Message().substr(0, strlen(k.wantErr)), k.wantErr);
  // The prefix is 26 characters long, so this rejects a 1006 error that gives no detail behind it.
  EXPECT_GT(err.Message().size(), strlen("connection closed: (1006) "));
  EXPECT_EQ(app.closeCode, k.wantClientCode);
  EXPECT_EQ(app.closeReason, k.wantClientReason);
}

// The last argument names each case after its name field; GoogleTest accepts only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"UnexpectedResize",
                    [](App::Side& s) { s.Send(R"({"type":"resize","data":{"height":1,"width":2}})"); },
                    "unexpected message type: *ws.JSONMessage", 1011,
                    "unexpected message type: *ws.JSONMessage"},
        FailureCase{"StdoutWithoutData", [](App::Side& s) { s.Send(R"({"type":"stdout"})"); },
                    "unexpected message type: *ws.JSONMessage", 1011,
                    "unexpected message type: *ws.JSONMessage"},
        FailureCase{"OversizedMessage",
                    [](App::Side& s) {
                      // 40000 equal characters shrink to very little when compressed, yet the
                      // message must be refused: the limit applies to the size after
                      // decompression.
                      s.SendJSON(json{{"type", "stdout"}, {"data", std::string(40000, 'x')}});
                    },
                    "connection closed: (1006) failed to read: read limited at 32769 bytes", 1009,
                    "read limited at 32769 bytes"},
        FailureCase{"NotJSON", [](App::Side& s) { s.Send("hello"); },
                    "connection closed: (1006) failed to unmarshal JSON: unmarshal websocket "
                    "message: ",
                    1007, "failed to unmarshal JSON"},
        FailureCase{"StdoutNumber", [](App::Side& s) { s.Send(R"({"type":"stdout","data":1})"); },
                    "connection closed: (1006) failed to unmarshal JSON: invalid message data",
                    1007, "failed to unmarshal JSON"},
        FailureCase{"Dropped", [](App::Side& s) { s.Drop(); },
                    "connection closed: (1006) failed to read: end of file", -1, ""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Counterpart of the oversized case: a long text that stays within the limit must arrive whole,
// followed by a normal end.
TEST_F(ClientTest, LargestMessageIsRead) {
  const std::string big(32768 - 28, 'y');
  App app([&](App::Side& s) {
    s.Read();
    s.Send(R"({"type":"stdout","data":")" + big + "\"}");  // exactly 32768 bytes
    s.Close(1000, "");
  });
  Client c(app.Dial());
  ASSERT_FALSE(c.Connect("/run-command"));
  io::StringReader in("");
  EXPECT_FALSE(c.Run(Request(in)));
  app.Join();
  EXPECT_EQ(out.str(), big);
}

TEST_F(ClientTest, ApplicationClosingWhileInputIsPendingEndsTheSession) {
  InputPipe input;  // never ends: the relay stays in its read
  input.Write("first\n");
  App app([&](App::Side& s) {
    s.Read();
    s.Send(kReady);
    // Waiting for this record proves that the relay has passed the gate and is in its read loop
    // before the application closes.
    s.Read();  // the first record
    s.Close(1000, "");
  });
  Client c(app.Dial());
  ASSERT_FALSE(c.Connect("/run-command"));
  CountingReader in(input.fds[0]);
  // Must return although the pipe is still open, which works only because Run does not join the
  // relay.
  EXPECT_FALSE(c.Run(Request(in)));
  app.Join();
  input.Write("late\n");  // the abandoned relay reads it and sends nothing
  // The first counted read took "first\n", so the second is the late one. Waiting for it keeps in
  // and the pipe alive until the relay has finished reading from them.
  in.WaitForReads(2);
  input.CloseWriter();
}

TEST_F(ClientTest, OwnCloseSendsThanksOrTheError) {
  {
    App app([](App::Side& s) { s.DrainToClose(); });
    Client c(app.Dial());
    ASSERT_FALSE(c.Connect("/run-command"));
    // Close needs only a successful Connect; no session has to be running.
    EXPECT_FALSE(c.Close({}));
    app.Join();
    EXPECT_EQ(app.closeCode, 1000);
    EXPECT_EQ(app.closeReason, "thanks!");
  }
  {
    App app([](App::Side& s) { s.DrainToClose(); });
    Client c(app.Dial());
    ASSERT_FALSE(c.Connect("/run-command"));
    // A control frame carries at most 125 bytes, two of them for the code, which leaves 123 for
    // the reason. With 130 characters the code 1011 is still sent, but the reason is empty.
    EXPECT_FALSE(c.Close(errors::New(std::string(130, 'e'))));  // too long for a close frame
    app.Join();
    EXPECT_EQ(app.closeCode, 1011);
    EXPECT_EQ(app.closeReason, "");
    EXPECT_NE(c.Close({}).Message().find("already wrote close"), std::string::npos);
  }
}

TEST_F(ClientTest, LongMessagesAreCompressedShortOnesNot) {
  std::vector<unsigned char> firstBytes;
  App app([&](App::Side& s) {
    // Every frame is read off the socket itself: a WebSocket read could buffer the frames after
    // the start message, and a raw read behind it would then wait for bytes already taken.
    auto& sock = beast::get_lowest_layer(s.ws);
    for (int i = 0; i < 3; ++i) {
      unsigned char header[2];
      net::read(sock, net::buffer(header, 2));
      firstBytes.push_back(header[0]);
      // The top bit of the second byte is the mask flag and the low seven bits are the length. Up
      // to 125 this is the length itself; 126 means that the real one follows in two bytes, high
      // byte first, so 0x01 0x2c is 300.
      std::size_t len = header[1] & 0x7f;
      if (len == 126) {
        unsigned char ext[2];
        net::read(sock, net::buffer(ext, 2));
        len = (std::size_t(ext[0]) << 8) | ext[1];
      }
      // Frames from a client are always masked, so four key bytes come before the payload. The
      // rest is read in full to place the next header at the start of the following read.
      std::vector<char> rest(len + 4);  // masking key and payload
      net::read(sock, net::buffer(rest));
    }
  });
  Client c(app.Dial());
  ASSERT_FALSE(c.Connect("/run-command"));
  io::StringReader none("");
  StartMessage start;
  ASSERT_FALSE(c.Encode(Context(), start));
  // The two sizes lie on either side of the compression threshold: 100 bytes go out as they are,
  // 600 are compressed.
  ASSERT_FALSE(c.Write(std::string(100, 'a')));
  ASSERT_FALSE(c.Write(std::string(600, 'a')));
  app.Join();
  ASSERT_EQ(firstBytes.size(), 3u);  // the start message, then the two data messages
  // 0x81 is the final-frame bit 0x80 plus opcode 1 for text; the compressed frame adds 0x40.
  EXPECT_EQ(firstBytes[1], 0x81);  // final text frame, not compressed
  EXPECT_EQ(firstBytes[2], 0xC1);  // final text frame with RSV1: compressed
}

class TerminalTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The size is set when the terminal is created, so the start message must report a width of
    // 100 and a height of 30.
    struct winsize ws {};
    ws.ws_col = 100;
    ws.ws_row = 30;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  }
  void TearDown() override {
    close(master);
    close(slave);
    ClientTest::TearDown();
  }
  // Reads the terminal's local flags, where raw mode shows: it clears signal keys, line editing
  // and echo.
  tcflag_t lflag() {
    struct termios t;
    tcgetattr(slave, &t);
    return t.c_lflag;
  }
  int master = -1, slave = -1;
};

TEST_F(TerminalTest, RawModeDuringTheSessionAndResizesForwarded) {
  const tcflag_t before = lflag();
  tcflag_t during = 0;
  json start, resize;
  App app([&](App::Side& s) {
    start = s.Read();
    // Run switches to raw mode before it sends the start message, so the flags are already changed
    // when that message has been read.
    during = lflag();
    struct winsize ws {};
    ws.ws_col = 120;
    ws.ws_row = 40;
    // Sets a new size from the master side, as a terminal emulator does when its window changes.
    // Run starts its watcher before sending the start message, so the next message must report
    // this size.
    ioctl(master, TIOCSWINSZ, &ws);
    resize = s.Read();
    s.Close(1000, "");
  });
  Client c(app.Dial());
  ASSERT_FALSE(c.Connect("/run-command"));
  io::FdReader in(slave);
  io::FdWriter term(slave);
  RunCommandRequest req = Request(in);
  // Run takes its terminal path only when both input and output are terminals, so the fixture's
  // buffer is replaced here.
  req.Streams.Out = &term;
  req.RawSTDIN = true;
  EXPECT_FALSE(c.Run(req)) << logs.str();
  app.Join();
  EXPECT_EQ(start["data"]["tty"], true);
  EXPECT_EQ(start["data"]["stdin"], true);
  EXPECT_EQ(start["data"]["width"], 100);
  EXPECT_EQ(start["data"]["height"], 30);
  EXPECT_EQ(during & (ISIG | ICANON | ECHO), 0u);
  // Clean-up puts the saved mode back before Run returns, so every local flag must match the value
  // taken at the start.
  EXPECT_EQ(lflag(), before);
  EXPECT_EQ(resize, json({{"type", "resize"}, {"data", {{"height", 40}, {"width", 120}}}}));
}

TEST_F(TerminalTest, TerminalInputWithRedirectedOutputSendsNothing) {
  json start;
  tcflag_t during = 0;
  App app([&](App::Side& s) {
    start = s.Read();
    during = lflag();
    s.Close(1000, "");
  });
  Client c(app.Dial());
  ASSERT_FALSE(c.Connect("/run-command"));
  io::FdReader in(slave);
  RunCommandRequest req = Request(in);  // output is a buffer
  // Raw mode is requested but must not be applied, because the output is not a terminal. Line
  // editing staying on, checked through ICANON below, shows that.
  req.RawSTDIN = true;
  EXPECT_FALSE(c.Run(req));
  app.Join();
  EXPECT_EQ(start["data"]["tty"], false);
  EXPECT_EQ(start["data"]["stdin"], false);
  EXPECT_EQ(start["data"]["width"], 0);
  EXPECT_NE(during & ICANON, 0u);
}

TEST_F(ClientTest, FirstInterruptIsAbsorbedAndLogged) {
  App app([&](App::Side& s) {
    s.Read();
    s.SendJSON(json{{"type", "stdout"}, {"data", "x"}});
    // Interrupt the client once its handler is in place, and end the session once it has
    // taken the interrupt.
    WaitUntil([] {
      struct sigaction now {};
      // Signal handlers belong to the whole process, so the server thread can see when the
      // client's is installed. An interrupt sent before that would end the test program.
      sigaction(SIGINT, nullptr, &now);
      return now.sa_handler != SIG_DFL;
    });
    kill(getpid(), SIGINT);
    WaitUntil([&] { return logs.str().find("interrupt signal received") != std::string::npos; });
    s.Close(1000, "");
  });
  Client c(app.Dial());
  ASSERT_FALSE(c.Connect("/run-command"));
  io::StringReader in("");
  EXPECT_FALSE(c.Run(Request(in)));
  app.Join();
  EXPECT_NE(logs.str().find("interrupt signal received"), std::string::npos) << logs.str();
  // Afterwards the default handling is back.
  struct sigaction now {};
  // Run joins the thread that waits for the interrupt, so the default must be back as soon as Run
  // has returned.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace kivo::ws
