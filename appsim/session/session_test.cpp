// Drives the runner over a socket pair with a plain Beast client.
#include "appsim/session/session.h"
#include "appsim/session/outputcodec.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>

#include <thread>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace appsim::session {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

// What the client has seen of one session. Session::Next fills it message by message, and the
// tests query it afterwards.
struct Received {
  std::vector<json> messages;  // in order
  std::string raw;             // texts that were not JSON, joined
  int closeCode = -1;          // -1: the connection broke without a close frame
  std::string closeReason;
  // The data of every message of the type, joined.
  std::string text(const std::string& type) const {
    std::string s;
    for (const auto& m : messages) {
      // "data" is looked up only on messages of the wanted type, so a message of another type may
      // lack it.
      if (m["type"] == type && m["data"].is_string()) s += m["data"].get<std::string>();
    }
    return s;
  }
  std::string stdoutText() const { return text("stdout"); }
  std::string stderrText() const { return text("stderr"); }
  int count(const std::string& type) const {
    int n = 0;
    for (const auto& m : messages) n += m["type"] == type;
    return n;
  }
};

// One client and one runner joined by a socket pair in the same process. The runner's handler
// works on its own thread while the test thread writes and reads synchronously. Each Session
// serves a single connection, so a test that needs a second command run makes another one.
class Session {
 public:
  explicit Session(const json& scenario, bool offerDeflate = true)
      : handler_(MakeHandler(scenario, [this](const std::string& line) {
          // The handler logs from the server thread while the test may be reading, hence the lock
          // here and in Log().
          std::lock_guard<std::mutex> lock(logMu_);
          log_ += line + "\n";
        })) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    // Has to be running before the handshake below, which blocks until this thread has answered
    // it.
    server_ = std::thread([this, fd = fds[1]] {
      net::io_context io;
      Socket socket(io, net::generic::stream_protocol(AF_UNIX, 0), fd);
      beast::flat_buffer buf;
      Request req;
      // buf can be dropped after this: the client sends nothing beyond its request until the
      // handshake response has arrived.
      beast::http::read(socket, buf, req);
      handler_(std::move(socket), std::move(req));
    });
    ws_ = std::make_unique<websocket::stream<Socket>>(
        Socket(io_, net::generic::stream_protocol(AF_UNIX, 0), fds[0]));
    websocket::permessage_deflate pmd;
    // Beast offers no compression unless this is set.
    pmd.client_enable = offerDeflate;
    ws_->set_option(pmd);
    ws_->handshake(handshakeResponse, "api", "/run-command");
  }
  ~Session() {
    beast::error_code ignored;
    // Closes the socket without a close frame, and before the join: a runner still waiting for the
    // client ends only when the connection does. Joining also keeps handler_ and the log alive
    // until the thread has stopped using them.
    beast::get_lowest_layer(*ws_).close(ignored);
    server_.join();
  }

  void Send(const json& m) { SendText(m.dump()); }
  void SendText(const std::string& text) { ws_->write(net::buffer(text)); }
  void Start(const std::string& command, json extra = json::object()) {
    json data = {{"command", command}, {"args", json::array()}, {"flags", json::object()},
                 {"env", json::object()}, {"cwd", ""}, {"width", 0}, {"height", 0},
                 {"stdin", false}, {"tty", false}};
    // Members of extra replace the defaults one by one, so {"stdin", true} changes only that one.
    for (auto& [k, v] : extra.items()) data[k] = v;
    Send({{"type", "start"}, {"data", data}});
  }
  // One message, or nothing at the end (then the close is recorded).
  std::optional<json> Next(Received& r) {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_->read(buf, ec);
    // Only a proper close frame sets the code and reason. After any other error closeCode keeps
    // its -1, which is how the tests recognize a dropped connection.
    if (ec == websocket::error::closed) {
      r.closeCode = ws_->reason().code;
      r.closeReason = std::string(ws_->reason().reason.data(), ws_->reason().reason.size());
      return std::nullopt;
    }
    if (ec) return std::nullopt;
    std::string text = beast::buffers_to_string(buf.data());
    // With exceptions off, text that is not JSON gives a discarded value instead of a throw.
    json m = json::parse(text, nullptr, false);
    if (m.is_discarded()) {
      r.raw += text;
      // A null value, not an empty optional: the session goes on, and loops over Next must not
      // stop here.
      return json();
    }
    r.messages.push_back(m);
    return m;
  }
  // Everything up to the end of the session.
  Received Drain(Received r = {}) {
    while (Next(r)) {
    }
    return r;
  }
  // Messages up to and including the first of the given type.
  Received Until(const std::string& type) {
    Received r;
    while (auto m = Next(r)) {
      // Text that was not JSON arrives here as null, which has no "type" to compare.
      if (m->is_object() && (*m)["type"] == type) break;
    }
    return r;
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(logMu_);
    return log_;
  }

  // Kept for the tests that look at which extensions the server accepted.
  websocket::response_type handshakeResponse;

 private:
  net::io_context io_;
  UpgradeHandler handler_;
  std::unique_ptr<websocket::stream<Socket>> ws_;
  std::thread server_;
  std::mutex logMu_;
  std::string log_;
};

// A whole scenario document with a single command, in the form MakeHandler takes.
json scenarioWith(const std::string& name, const json& command, bool compression = true) {
  return {{"session", {{"compression", compression}, {"commands", {{name, command}}}}}};
}

TEST(Runner, PipedInputReachesTheProgramAndComesBack) {
  Session s(scenarioWith("tools cat", {{"program", "cat"}}));
  s.Start("tools cat", {{"stdin", true}});
  Received r = s.Until("ready");
  EXPECT_EQ(r.count("ready"), 1);
  s.Send({{"type", "stdin"}, {"data", "hello <&> "}});
  s.Send({{"type", "stdin"}, {"data", "world\n"}});
  // Null data marks the end of input. Without it cat would go on waiting and Drain would not
  // return.
  s.Send({{"type", "stdin"}, {"data", nullptr}});
  r = s.Drain();
  EXPECT_EQ(r.stdoutText(), "hello <&> world\n");
  EXPECT_EQ(r.closeCode, 1000);
}

TEST(Runner, InputInEveryFormOfRecordIsReadAlike) {
  Session s(scenarioWith("tools cat", {{"program", "cat"}}));
  s.Start("tools cat", {{"stdin", true}});
  s.Until("ready");
  const std::pair<std::string, std::string> records[] = {
      {R"({"type":"stdin","data":"plain "})", "plain "},
      {R"({"type":"stdin","data":"esc \"\\\/\n\t\u00e9\u0001 "})", "esc \"\\/\n\t\xc3\xa9\x01 "},
      {R"({"type":"stdin","data":"pair \ud83d\ude00 "})", "pair \xf0\x9f\x98\x80 "},
      {R"({ "type" : "stdin", "data" : "spaced " })", "spaced "},
      {R"({"data":"reordered ","type":"stdin"})", "reordered "},
      {R"({"type":"stdin","data":"extra ","more":1})", "extra "},
      {R"({"type":"resize","data":"not an object"})", ""},
      {R"({"type":"stdout","data":"not input"})", ""},
      {"not json", ""},
  };
  std::string expected;
  for (const auto& [record, bytes] : records) {
    s.SendText(record);
    // Compared as one joined string, because a pipe does not keep the borders between records.
    expected += bytes;
  }
  s.Send({{"type", "stdin"}, {"data", nullptr}});
  Received r = s.Drain();
  EXPECT_EQ(r.stdoutText(), expected);
  EXPECT_EQ(r.closeCode, 1000);
  // Read after Drain: the end of input was sent behind all records, so by the time cat has
  // finished they have all been handled.
  const std::string log = s.Log();
  for (const auto& [record, bytes] : records) {
    if (bytes.empty()) {
      EXPECT_NE(log.find("ignored message " + record), std::string::npos) << record;
    }
  }
}

TEST(Runner, ArgumentsEnvironmentAndDirectoryAreTheRequests) {
  // The "sh" after the script becomes $0. The scenario's arguments stand before the request's, so
  // "first arg" arrives as $1.
  Session s(scenarioWith("show", {{"program", "/bin/sh"},
                                  {"args", {"-c", "echo \"$1|$FOO|$(pwd)\"; echo oops >&2", "sh"}}}));
  s.Start("show", {{"args", {"first arg"}}, {"env", {{"FOO", "bar"}}}, {"cwd", "/tmp"}});
  Received r = s.Drain();
  EXPECT_EQ(r.stdoutText(), "first arg|bar|/tmp\n");
  EXPECT_EQ(r.stderrText(), "oops\n");
  EXPECT_EQ(r.closeCode, 1000);
}

TEST(Runner, EnvironmentIsOnlyTheRequests) {
  Session s(scenarioWith("env", {{"program", "env"}}));
  s.Start("env", {{"env", {{"FOO", "bar"}, {"LANG", "C.UTF-8"}}}});
  Received r = s.Drain();
  EXPECT_EQ(r.stdoutText(), "FOO=bar\nLANG=C.UTF-8\n");
}

// Status 3 gives 4000 + 3 = 4003. Status 2 would give 4002, but that command has a "close" of its
// own, which takes its place.
TEST(Runner, NonZeroExitClosesWith4000PlusStatusOrTheScenariosClose) {
  struct Case {
    json command;
    int code;
    std::string reason;
  } cases[] = {
      {{{"program", "/bin/sh"}, {"args", {"-c", "exit 3"}}}, 4003, "exit status 3"},
      {{{"program", "/bin/sh"}, {"args", {"-c", "exit 2"}}, {"close", {{"code", 4321}, {"reason", "it broke"}}}},
       4321, "it broke"},
  };
  for (const auto& c : cases) {
    Session s(scenarioWith("fail", c.command));
    s.Start("fail");
    Received r = s.Drain();
    EXPECT_EQ(r.closeCode, c.code) << c.command;
    EXPECT_EQ(r.closeReason, c.reason) << c.command;
  }
}

// The child is forked before exec fails, so the failure shows up as program output and status 127,
// hence 4127. Only the start of the error text is compared, leaving out the system's wording.
TEST(Runner, MissingProgramExitsWith127AndSaysWhy) {
  Session s(scenarioWith("gone", {{"program", "/nonexistent/tool"}}));
  s.Start("gone");
  Received r = s.Drain();
  EXPECT_EQ(r.closeCode, 4127);
  EXPECT_NE(r.stderrText().find("exec /nonexistent/tool"), std::string::npos) << r.stderrText();
}

TEST(Runner, TerminalSizedFromStartAndResize) {
  // stty prints rows before columns, so height 30 and width 100 read "30 100". The script then
  // waits in read, which keeps the second stty from running before the test has sent the new size.
  Session s(scenarioWith("term", {{"program", "/bin/sh"},
                                  {"args", {"-c", "stty size; [ -t 0 ] && echo tty; read x; stty size"}}}));
  s.Start("term", {{"tty", true}, {"stdin", true}, {"width", 100}, {"height", 30}});
  Received r;
  std::string out;
  // Output may come in several pieces, so messages are read until the "tty" line is there.
  while (out.find("tty") == std::string::npos) {
    ASSERT_TRUE(s.Next(r));
    out = r.stdoutText();
  }
  EXPECT_NE(out.find("30 100"), std::string::npos) << out;
  // The resize must go before the input, since the input is what releases the script. The terminal
  // turns \r into the newline that read waits for.
  s.Send({{"type", "resize"}, {"data", {{"height", 40}, {"width", 120}}}});
  s.Send({{"type", "stdin"}, {"data", "go\r"}});
  r = s.Drain(r);
  EXPECT_NE(r.stdoutText().find("40 120"), std::string::npos) << r.stdoutText();
  EXPECT_EQ(r.count("stderr"), 0);  // a terminal has one output
  EXPECT_EQ(r.closeCode, 1000);
}

TEST(Runner, EndOfInputOnATerminal) {
  Session s(scenarioWith("term", {{"program", "cat"}}));
  s.Start("term", {{"tty", true}, {"stdin", true}, {"width", 80}, {"height", 24}});
  s.Until("ready");
  // The end-of-file character counts as the end only at the start of a line, so the line is
  // finished first. Otherwise cat would just receive the unfinished text and keep reading.
  s.Send({{"type", "stdin"}, {"data", "line\r"}});
  s.Send({{"type", "stdin"}, {"data", nullptr}});
  Received r = s.Drain();
  // Searched for, not compared: the terminal echoes input and changes line ends, so the text
  // around it differs from what was sent.
  EXPECT_NE(r.stdoutText().find("line"), std::string::npos);
  EXPECT_EQ(r.closeCode, 1000);
}

// No program runs here, so the session is the script alone: "before", two times "ready", "after",
// then the close.
TEST(Runner, ScriptedMessagesInOrder) {
  Session s(scenarioWith("x", {{"before", {{{"type", "stdout"}, {"data", "early"}}}},
                               {"readyCount", 2},
                               {"after", {{{"type", "resize"}, {"data", {{"height", 1}}}},
                                          {{"raw", "not json"}},
                                          {{"type", "stdout"}, {"data", "ab"}, {"repeat", 3}}}},
                               {"close", {{"code", 4999}, {"reason", "scripted"}}}}));
  s.Start("x");
  Received r = s.Drain();
  // Five because the raw text is not JSON and lands in r.raw: early, ready, ready, resize and the
  // repeated stdout, where "ab" three times gives "ababab".
  ASSERT_EQ(r.messages.size(), 5u);
  EXPECT_EQ(r.messages[0]["data"], "early");
  EXPECT_EQ(r.messages[1]["type"], "ready");
  EXPECT_EQ(r.messages[2]["type"], "ready");
  EXPECT_EQ(r.messages[3]["type"], "resize");
  EXPECT_EQ(r.messages[4]["data"], "ababab");
  EXPECT_EQ(r.raw, "not json");
  EXPECT_EQ(r.closeCode, 4999);
  EXPECT_EQ(r.closeReason, "scripted");
}

// The message from "after" must still arrive although the connection is dropped right behind it.
// The -1 shows that no close frame was sent.
TEST(Runner, MissingReadyAndDroppedConnection) {
  Session s(scenarioWith("x", {{"ready", false},
                               {"after", {{{"type", "stdout"}, {"data", "then gone"}}}},
                               {"drop", true}}));
  s.Start("x");
  Received r = s.Drain();
  EXPECT_EQ(r.count("ready"), 0);
  EXPECT_EQ(r.stdoutText(), "then gone");
  EXPECT_EQ(r.closeCode, -1);
}

TEST(Runner, DropInTheMiddleOfInputOrOutput) {
  // Input as nlohmann writes it (members sorted) and in the order kivo writes it.
  const std::vector<std::vector<std::string>> inputForms = {
      {R"({"data":"abc","type":"stdin"})", R"({"data":"defg","type":"stdin"})"},
      {R"({"type":"stdin","data":"abc"})", R"({"type":"stdin","data":"defg"})"},
  };
  for (const auto& pieces : inputForms) {
    // "abc" makes 3 bytes, below the limit of 5; "defg" brings the total to 7 and triggers the
    // drop. The count is of decoded data, not of the JSON around it, so both forms of the records
    // give 7.
    Session s(scenarioWith("cat", {{"program", "cat"}, {"dropAfterInputBytes", 5}}));
    s.Start("cat", {{"stdin", true}});
    s.Until("ready");
    for (const auto& piece : pieces) s.SendText(piece);
    Received r = s.Drain();
    EXPECT_EQ(r.closeCode, -1) << pieces[0];
    EXPECT_EQ(r.stdoutText().find("defg"), std::string::npos) << "the input that reached the limit is not passed on";
    EXPECT_NE(s.Log().find("session: dropping after 7 bytes of input"), std::string::npos) << s.Log();
  }
  {
    // yes never stops by itself, so the session can end only through the drop.
    Session s(scenarioWith("yes", {{"program", "yes"}, {"dropAfterOutputBytes", 100000}}));
    s.Start("yes");
    Received r = s.Drain();
    EXPECT_EQ(r.closeCode, -1);
    EXPECT_GE(r.stdoutText().size(), 100000u);
    EXPECT_LT(r.stdoutText().size(), 100000u + kMaxMessage) << "no more than one read past the limit";
  }
}

// A name that is not listed closes with 4004 unless the scenario has a "*" entry, which then
// serves it like any other command.
TEST(Runner, UnknownCommandAndWildcard) {
  {
    Session s(scenarioWith("known", {{"close", {{"code", 1000}}}}));
    s.Start("other");
    Received r = s.Drain();
    EXPECT_EQ(r.closeCode, 4004);
    EXPECT_EQ(r.closeReason, "unknown command: other");
  }
  {
    Session s(scenarioWith("*", {{"close", {{"code", 1000}}}}));
    s.Start("anything at all");
    EXPECT_EQ(s.Drain().closeCode, 1000);
  }
}

TEST(Runner, FirstMessageMustBeStart) {
  Session s(scenarioWith("x", {{"program", "cat"}}));
  s.Send({{"type", "stdin"}, {"data", "x"}});
  // 1008 is WebSocket's code for a policy violation.
  EXPECT_EQ(s.Drain().closeCode, 1008);
}

// A client's members of the wrong type end neither the session's thread nor the stand-in.
TEST(Runner, MembersOfTheWrongTypeAreRefusedOrIgnored) {
  {
    // "*" would accept any name, so the 1008 can come only from the command being a number and not
    // from an unknown command.
    Session s(scenarioWith("*", {{"close", {{"code", 1000}}}}));
    s.Send({{"type", "start"}, {"data", {{"command", 5}}}});
    EXPECT_EQ(s.Drain().closeCode, 1008);
  }
  Session s(scenarioWith("term", {{"program", "cat"}}));
  s.Start("term", {{"tty", true}, {"stdin", true}});
  s.Until("ready");
  // Unlike a bad start, a bad resize is skipped and the session goes on: the end of input after it
  // still reaches cat, which exits with 0.
  s.Send({{"type", "resize"}, {"data", {{"height", "tall"}, {"width", 80}}}});
  s.Send({{"type", "stdin"}, {"data", nullptr}});
  EXPECT_EQ(s.Drain().closeCode, 1000);
  EXPECT_NE(s.Log().find("ignored message"), std::string::npos) << s.Log();
}

// The client offers compression both times; only the scenario's setting differs. Declining shows
// as an empty extensions header in the response.
TEST(Runner, CompressionAcceptedOrDeclined) {
  {
    Session s(scenarioWith("x", {{"close", {{"code", 1000}}}}));
    EXPECT_NE(s.handshakeResponse[beast::http::field::sec_websocket_extensions].find("permessage-deflate"),
              beast::string_view::npos);
    s.Start("x");
    s.Drain();
  }
  {
    Session s(scenarioWith("x", {{"close", {{"code", 1000}}}}, false));
    EXPECT_EQ(s.handshakeResponse[beast::http::field::sec_websocket_extensions], "");
    s.Start("x");
    s.Drain();
  }
}

TEST(Runner, ClientLeavingEndsTheProgram) {
  auto s = std::make_unique<Session>(scenarioWith("sleep", {{"program", "sleep"}, {"args", {"600"}}}));
  s->Start("sleep");
  // The pid is taken from the log, so its line has to be written before "ready" goes out.
  s->Until("ready");
  const std::string log = s->Log();
  const auto at = log.find(" pid ");
  ASSERT_NE(at, std::string::npos) << log;
  // Skips the 5 characters of " pid "; stoi stops at the first character that is not a digit.
  const pid_t pid = std::stoi(log.substr(at + 5));
  s.reset();  // closes the client's socket and waits for the runner to finish
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
  // has waited for would still be found, so ESRCH shows that it was reaped too.
  EXPECT_EQ(kill(pid, 0), -1);  // killed and reaped
  EXPECT_EQ(errno, ESRCH);
}

// The scenario is parsed when the handler is made, so a mistake in it appears before any
// connection. Here "close" is a string where an object with a code is needed.
TEST(Scenario, BadSectionIsReported) {
  EXPECT_THROW(MakeHandler({{"session", {{"commands", {{"x", {{"close", "soon"}}}}}}}}, {}),
               std::invalid_argument);
}

}  // namespace
}  // namespace appsim::session
