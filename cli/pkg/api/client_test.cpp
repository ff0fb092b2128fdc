// Plain requests through the shared client against the real stand-in (build/bin/appsim).
#include "pkg/api/client.h"

#include <unistd.h>
#include <zlib.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/log/log.h"
#include "pkg/api/dump.h"
#include "pkg/api/rawpeer_test.h"
#include "tests/appsim_process.h"

namespace kivo::api {
namespace {

// One route for each behaviour under test. SetUpTestSuite replaces the first quoted BIG with
// kBigBody, so no earlier entry may contain that text in quotes.
const char* kScenario = R"({"routes": [
  {"path": "/version", "json": {"version": "1.0", "n": 3}},
  {"path": "/echo", "body": "ok"},
  {"path": "/created", "status": 201, "body": "made"},
  {"path": "/missing", "status": 404, "body": "not here"},
  {"path": "/fail", "status": 500, "json": {"error": "boom"}},
  {"path": "/empty", "status": 204},
  {"path": "/html", "contentType": "text/html", "body": "<p>"},
  {"path": "/charset", "contentType": "application/json; charset=utf-8", "body": "{\"a\": 1} trailing"},
  {"path": "/badjson", "contentType": "application/json", "body": "{nope"},
  {"path": "/gz", "gzip": true, "body": "compressed text"},
  {"path": "/badgz", "headers": {"Content-Encoding": "gzip"}, "body": "not gzip at all"},
  {"path": "/moved", "status": 301, "redirect": "/echo"},
  {"path": "/temp", "status": 307, "redirect": "/echo"},
  {"path": "/loop", "redirect": "/loop"},
  {"path": "/malformed", "raw": "HTTP/1.1 abc\r\n\r\n"},
  {"path": "/badheader", "raw": "HTTP/1.1 200 OK\r\nBad Header\r\n\r\n"},
  {"path": "/truncated", "raw": "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
  {"path": "/endless", "endless": true, "body": "x", "intervalMs": 20},
  {"path": "/hang", "hang": true},
  {"path": "/big", "body": "BIG"}
]})";

// A body longer than a dump shows.
const std::string kBigBody(kMaxDumpBody + 4321, 'z');

// One server process serves the whole suite, because the shared client is made once per process
// and keeps the endpoint it was made with. SetUp clears the recorded requests, so each test counts
// from zero, and TearDown puts back the global timeout and log settings that some tests change.
class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string scenario = kScenario;
    // The five characters replaced are BIG and its two quotes; kBigBody is all letters and needs
    // no JSON escaping.
    scenario.replace(scenario.find("\"BIG\""), 5, "\"" + kBigBody + "\"");
    server = new appsim_test::AppsimProcess({scenario, "", ""});
    // Must be set before the first request, since Setup reads the variable only while there is no
    // shared client.
    setenv("KIVO_CLI_API_SOCKET", server->Endpoint().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { server->Reset(); }
  void TearDown() override {
    SetRequestTimeout(std::chrono::seconds(60));
    // The log may still point at a StringWriter local to the test that just ended.
    log::SetOutput(&io::Stderr());
    log::SetLevel(log::Level::Info);
  }
  // Needs at least one request since the last Reset.
  static nlohmann::json LastRequest() { return server->Requests().back(); }

  static appsim_test::AppsimProcess* server;
};

appsim_test::AppsimProcess* ClientTest::server = nullptr;

// The second case shows that a path without a leading slash gets one. The absolute URL still
// reaches the local server: its host shows up in the Host field only.
TEST_F(ClientTest, PathsGetSchemeAndHostAbsoluteURLsKeepTheirs) {
  struct Case {
    std::string url, target, host;
  } cases[] = {
      {"/version", "/version", "api"},
      {"version", "/version", "api"},
      {"/version?x=1", "/version?x=1", "api"},
      {"http://example.com:8080/version?x=1", "/version?x=1", "example.com:8080"},
  };
  for (const auto& c : cases) {
    io::StringWriter out;
    ASSERT_TRUE(DoRequest("GET", c.url, out, nullptr).ok()) << c.url;
    auto req = LastRequest();
    EXPECT_EQ(req["target"], c.target) << c.url;
    EXPECT_EQ(req["headers"]["host"], c.host) << c.url;
    EXPECT_EQ(req["headers"]["user-agent"], "kivo-cli/v0.13.0");
    EXPECT_EQ(req["headers"]["accept-encoding"], "gzip");
  }
}

// 201 fails like 404, as Do accepts 200 alone, yet in both cases the body has been written by
// then. The output is therefore checked for failing requests too.
TEST_F(ClientTest, CopyingHandlerWritesTheBodyWhateverTheStatus) {
  struct Case {
    std::string path, out, error;
  } cases[] = {
      {"/echo", "ok", ""},
      {"/created", "made", "http status not ok: 201"},
      {"/missing", "not here", "http status not ok: 404"},
      {"/gz", "compressed text", ""},
  };
  for (const auto& c : cases) {
    io::StringWriter out;
    errors::Error err = DoRequest("GET", c.path, out, nullptr);
    EXPECT_EQ(out.str(), c.out) << c.path;
    EXPECT_EQ(err.Message(), c.error) << c.path;
    if (!c.error.empty()) {
      EXPECT_TRUE(errors::Is(err, ErrHTTPStatusNotOK)) << c.path;
    }
  }
}

// Keeps what it is given and notes the lengths announced to it.
class AnnouncedWriter : public io::StringWriter {
 public:
  void Expect(std::size_t bytes) override { announced.push_back(bytes); }
  std::vector<std::size_t> announced;
};

// The 404 case still announces 8, the length of "not here", because the handler runs before the
// status is looked at.
TEST_F(ClientTest, CopyingHandlerAnnouncesTheStatedLength) {
  struct Case {
    std::string path, out;
    std::vector<std::size_t> announced;
  } cases[] = {
      {"/echo", "ok", {2}},
      {"/missing", "not here", {8}},
      {"/gz", "compressed text", {}},  // the decoded length is not known beforehand
  };
  for (const auto& c : cases) {
    AnnouncedWriter out;
    (void)DoRequest("GET", c.path, out, nullptr);
    EXPECT_EQ(out.str(), c.out) << c.path;
    EXPECT_EQ(out.announced, c.announced) << c.path;
  }
}

// With /fail the type is right, so target is filled before the status fails the call. With
// /missing the type is refused first: the 404 is not reported and target stays null. /charset also
// shows that text after the first value is ignored, and /empty that an absent type reads as an
// empty one.
TEST_F(ClientTest, JSONHandlerChecksTheContentTypeBeforeTheStatus) {
  struct Case {
    std::string path;
    nlohmann::json want;
    std::string error;
    // The error that errors::Is must find in the result, or null where success is expected.
    const errors::Error* fixed;
  } cases[] = {
      {"/version", {{"version", "1.0"}, {"n", 3.0}}, "", nullptr},
      {"/charset", {{"a", 1.0}}, "", nullptr},
      {"/fail", {{"error", "boom"}}, "http status not ok: 500", &ErrHTTPStatusNotOK},
      {"/empty", nullptr, "unsupported content type: ", &ErrUnsupportedContentType},
      {"/html", nullptr, "unsupported content type: text/html", &ErrUnsupportedContentType},
      {"/missing", nullptr, "unsupported content type: text/plain; charset=utf-8", &ErrUnsupportedContentType},
  };
  for (const auto& c : cases) {
    nlohmann::json target;
    errors::Error err = DoRequestJSON("GET", c.path, target, nullptr);
    EXPECT_EQ(err.Message(), c.error) << c.path;
    EXPECT_EQ(target, c.want) << c.path;
    if (c.fixed != nullptr) {
      EXPECT_TRUE(errors::Is(err, *c.fixed)) << c.path;
    }
  }
  nlohmann::json target;
  errors::Error bad = DoRequestJSON("GET", "/badjson", target, nullptr);
  // Only the prefix is compared, since the rest is the parser's wording.
  EXPECT_EQ(bad.Message().rfind("decode response: ", 0), 0u) << bad.Message();
}

// Compresses in a single deflate call. That works because deflateBound gives a size the output
// cannot exceed; total_out then cuts the string to what was written.
std::string Gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  // The cast is needed where next_in is not const; deflate only reads its input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// With N for kMaxInMemory, "at the limit" is 1 + (N - 3) + 2 = N bytes and passes, while "plain"
// is 1 + N + 2 = N + 3 and fails. "gzip" is small on the wire but N + 12 bytes once decoded, so it
// shows that the limit counts decoded bytes. "deep" is 2 MiB, well below the limit, and must fail
// by its depth instead.
TEST_F(ClientTest, JSONHandlerKeepsNoMoreThanTheLimit) {
  struct Case {
    std::string name, answer, error;
    bool tooLarge;
  } cases[] = {
      {"gzip", "Content-Encoding: gzip\r\n\r\n" + Gzip("\"" + std::string(io::kMaxInMemory + 10, 'a') + "\""),
       "decode response: too large to keep in memory: more than 64 MiB", true},
      {"plain", "\r\n[" + std::string(io::kMaxInMemory, ' ') + "1]",
       "decode response: too large to keep in memory: more than 64 MiB", true},
      // Small but deeper than any answer nests: refused as such, without exhausting the stack.
      {"deep", "\r\n" + std::string(1 << 20, '[') + std::string(1 << 20, ']'), "decode response: exceeded max depth",
       false},
      {"at the limit", "\r\n[" + std::string(io::kMaxInMemory - 3, ' ') + "1]", "", false},
  };
  for (const auto& c : cases) {
    // Each answer supplies the rest of the header and the blank line that ends it. None states a
    // length, so the body runs until the connection closes.
    testing::RawPeer peer(testing::Fixed("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + c.answer));
    // A client of its own, because the shared one is bound to the suite's server.
    auto client = NewClient(peer.Setting());
    ASSERT_TRUE(client.ok());
    Request req;
    req.method = "GET";
    req.url = ParseURL("http://api/x").value();
    auto resp = client.value()->Do(std::move(req));
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.err().Message();
    nlohmann::json target;
    errors::Error err = responseHandlerJSON(target)(*resp.value());
    EXPECT_EQ(err.Message(), c.error) << c.name;
    EXPECT_EQ(errors::Is(err, io::ErrTooLarge), c.tooLarge) << c.name;
  }
}

TEST_F(ClientTest, NumbersDecodeAsDoubles) {
  nlohmann::json target;
  ASSERT_TRUE(DoRequestJSON("GET", "/version", target, nullptr).ok());
  // The scenario writes n as the integer 3. Comparing values would not show the type, because
  // nlohmann treats 3 and 3.0 as equal.
  EXPECT_TRUE(target["n"].is_number_float());
}

TEST_F(ClientTest, InMemoryBodyHasALengthStreamBodyIsChunked) {
  io::StringWriter out;
  io::StringReader text("{}");
  ASSERT_TRUE(DoRequest("POST", "/echo", out, &text).ok());
  auto req = LastRequest();
  EXPECT_EQ(req["body"], "{}");
  EXPECT_EQ(req["headers"]["content-length"], "2");
  EXPECT_EQ(req["chunked"], false);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Eleven bytes fit in the pipe's buffer, so the write returns with nobody reading yet. Closing
  // the write end then gives the request body its end.
  ASSERT_EQ(write(fds[1], "piped bytes", 11), 11);
  close(fds[1]);
  io::FdReader piped(fds[0]);
  ASSERT_TRUE(DoRequest("PUT", "/echo", out, &piped).ok());
  close(fds[0]);
  req = LastRequest();
  EXPECT_EQ(req["method"], "PUT");
  EXPECT_EQ(req["body"], "piped bytes");
  EXPECT_EQ(req["chunked"], true);
  EXPECT_FALSE(req["headers"].contains("content-length"));

  ASSERT_TRUE(DoRequest("POST", "/echo", out, nullptr).ok());
  // Without a body, a POST states a length of 0, while a GET sends neither a length nor a transfer
  // encoding.
  EXPECT_EQ(LastRequest()["headers"]["content-length"], "0");
  ASSERT_TRUE(DoRequest("GET", "/echo", out, nullptr).ok());
  EXPECT_FALSE(LastRequest()["headers"].contains("content-length"));
  EXPECT_FALSE(LastRequest()["headers"].contains("transfer-encoding"));
}

// A 301 turns the POST into a GET without its body. A 307 repeats method and body, which is
// possible because Do holds the text of a StringReader in memory.
TEST_F(ClientTest, RedirectsFollowTheUsualPolicy) {
  io::StringWriter out;
  io::StringReader body("payload");
  ASSERT_TRUE(DoRequest("POST", "/moved", out, &body).ok());
  auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1]["method"], "GET");
  EXPECT_EQ(reqs[1]["target"], "/echo");
  EXPECT_EQ(reqs[1]["body"], "");
  EXPECT_EQ(out.str(), "ok");

  server->Reset();
  io::StringReader kept("payload");
  ASSERT_TRUE(DoRequest("PUT", "/temp", out, &kept).ok());
  reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1]["method"], "PUT");
  EXPECT_EQ(reqs[1]["body"], "payload");

  server->Reset();
  errors::Error loop = DoRequest("GET", "/loop", out, nullptr);
  EXPECT_EQ(loop.Message(), "client request: Get \"http://api/loop\": stopped after 10 redirects");
  // The first request and the ten redirects that were followed; the next redirect is refused
  // without being sent.
  EXPECT_EQ(server->Requests().size(), 11u);
}

// /truncated and /badgz have a valid header, so sending succeeds and the handler meets the fault
// while copying: hence "read response body". The other cases fail before there is a response to
// hand over, hence "client request".
TEST_F(ClientTest, BrokenResponsesFailWithTheirCause) {
  struct Case {
    std::string path, prefix;
  } cases[] = {
      {"/malformed", "client request: Get \"http://api/malformed\": malformed HTTP response: "},
      {"/badheader", "client request: Get \"http://api/badheader\": malformed HTTP response: "},
      {"/truncated", "read response body: unexpected EOF"},
      {"/badgz", "read response body: gzip: invalid header"},
      {"https://api/echo", "client request: Get \"https://api/echo\": tls: "},
  };
  for (const auto& c : cases) {
    io::StringWriter out;
    errors::Error err = DoRequest("GET", c.path, out, nullptr);
    EXPECT_EQ(err.Message().rfind(c.prefix, 0), 0u) << c.path << ": " << err.Message();
  }
}

// /endless sends a piece every 20 ms, so bytes keep coming well within the 300 ms; the request
// must end all the same, as progress does not extend the deadline. What came before it has already
// been written to out. /hang sends no answer, so the same deadline shows up as a failed send.
TEST_F(ClientTest, DeadlineEndsAHangingAnswerAndAnEndlessBody) {
  SetRequestTimeout(std::chrono::milliseconds(300));
  io::StringWriter out;
  errors::Error endless = DoRequest("GET", "/endless", out, nullptr);
  EXPECT_EQ(endless.Message(), "read response body: context deadline exceeded");
  EXPECT_EQ(out.str().substr(0, 1), "x");
  errors::Error hang = DoRequest("GET", "/hang", out, nullptr);
  EXPECT_EQ(hang.Message(), "client request: Get \"http://api/hang\": context deadline exceeded");
  EXPECT_TRUE(errors::Is(hang, ErrDeadlineExceeded));
  EXPECT_FALSE(Unreachable(hang));  // the endpoint was reached; it did not answer
}

TEST_F(ClientTest, InvalidInputFailsBeforeSending) {
  io::StringWriter out;
  EXPECT_EQ(DoRequest("GET", "http://[::1", out, nullptr).Message(),
            "parse url: parse \"http://[::1\": missing ']' in host");
  EXPECT_EQ(DoRequest("BAD METHOD", "/echo", out, nullptr).Message(),
            "create request: net/http: invalid method \"BAD METHOD\"");
  // The URL is parsed and the method checked before the client is used, so the server has seen
  // neither request.
  EXPECT_TRUE(server->Requests().empty());
}

// The JSON request stands in the middle because its handler may stop reading right after the
// value; the connection must be reusable after that as well as after a full copy.
TEST_F(ClientTest, IdleConnectionIsReused) {
  io::StringWriter out;
  ASSERT_TRUE(DoRequest("GET", "/echo", out, nullptr).ok());
  nlohmann::json target;
  ASSERT_TRUE(DoRequestJSON("GET", "/version", target, nullptr).ok());
  ASSERT_TRUE(DoRequest("GET", "/echo", out, nullptr).ok());
  auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0]["connection"], reqs[1]["connection"]);
  EXPECT_EQ(reqs[1]["connection"], reqs[2]["connection"]);
}

TEST_F(ClientTest, TraceDumpsTheWireForm) {
  io::StringWriter logged;
  log::SetOutput(&logged);
  log::SetLevel(log::Level::Trace);
  io::StringWriter out;
  io::StringReader body("{}");
  ASSERT_TRUE(DoRequest("POST", "/echo", out, &body).ok());
  std::string text = logged.str();
  // The entry with nothing after the prefix is the blank line that ends the header; it is logged
  // as a line of its own.
  for (std::string want : {"msg=\"using io response handler\"", "msg=\"[REQUEST] POST /echo HTTP/1.1\"",
                           "msg=\"[REQUEST] Host: api\"", "msg=\"[REQUEST] User-Agent: kivo-cli/v0.13.0\"",
                           "msg=\"[REQUEST] Content-Length: 2\"", "msg=\"[REQUEST] \"\n",
                           "msg=\"[REQUEST] {}\"", "msg=\"[RESPONSE] HTTP/1.1 200 OK\"",
                           "msg=\"[RESPONSE] Content-Length: 2\"", "msg=\"[RESPONSE] ok\""}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
  }
  // The wire form ends its lines with CR LF, and the carriage returns must not get into the log.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(out.str(), "ok");  // the handler still read the body
  EXPECT_EQ(LastRequest()["body"], "{}");
}

TEST_F(ClientTest, DebugLevelBuffersTheStreamBodyWithoutShowingIt) {
  io::StringWriter logged;
  log::SetOutput(&logged);
  log::SetLevel(log::Level::Debug);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "streamed", 8), 8);
  close(fds[1]);
  io::FdReader piped(fds[0]);
  io::StringWriter out;
  ASSERT_TRUE(DoRequest("POST", "/echo", out, &piped).ok());
  close(fds[0]);
  EXPECT_EQ(logged.str().find("[REQUEST]"), std::string::npos);
  EXPECT_EQ(logged.str().find("[RESPONSE]"), std::string::npos);
  auto req = LastRequest();
  EXPECT_EQ(req["body"], "streamed");
  // Buffering the stream must not change how it is sent: it stays chunked and gains no length.
  EXPECT_EQ(req["chunked"], true);
}

TEST_F(ClientTest, DumpsShowABoundedPrefixOfTheBody) {
  io::StringWriter logged;
  log::SetOutput(&logged);
  log::SetLevel(log::Level::Trace);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With a dump limit of 1048576 bytes this is 2097157 bytes, of which 1048581 are reported as not
  // shown. kBigBody exceeds the limit by the 4321 expected for the response.
  const std::string sent(2 * kMaxDumpBody + 5, 's');
  // The body is far larger than a pipe holds, so writing it blocks until the request reads. Done
  // on this thread before DoRequest, it would never finish.
  std::thread writer([&] {
    io::FdWriter w(fds[1]);
    (void)w.Write(sent);
    close(fds[1]);
  });
  io::FdReader piped(fds[0]);
  io::StringWriter out;
  ASSERT_TRUE(DoRequest("POST", "/big", out, &piped).ok());
  writer.join();
  close(fds[0]);
  // The limit applies to the dump alone: both bodies must arrive whole.
  EXPECT_EQ(LastRequest()["body"], sent);
  EXPECT_EQ(out.str(), kBigBody);
  const std::string text = logged.str();
  for (const std::string& want : std::vector<std::string>{
           "msg=\"[REQUEST] (the dump of the body stops here, after 1048576 bytes)\"",
           "msg=\"[REQUEST] (" + std::to_string(sent.size() - kMaxDumpBody) + " more bytes of the body were not shown)\"",
           "msg=\"[RESPONSE] (the dump of the body stops here, after 1048576 bytes)\"",
           "msg=\"[RESPONSE] (4321 more bytes of the body were not shown)\""}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
}

// The write end stays open until after the request, so the body never reaches its end and only the
// deadline can stop the dump from reading on. The error still reads as a failed send.
TEST_F(ClientTest, DumpOfAStreamBodyEndsAtTheDeadline) {
  io::StringWriter logged;
  log::SetOutput(&logged);
  log::SetLevel(log::Level::Trace);
  SetRequestTimeout(std::chrono::milliseconds(300));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);  // and the writer never closes
  io::FdReader piped(fds[0]);
  io::StringWriter out;
  errors::Error err = DoRequest("POST", "/echo", out, &piped);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(err.Message(), "client request: Post \"http://api/echo\": context deadline exceeded");
}

TEST_F(ClientTest, DialEndpointReachesTheSameEndpoint) {
  // DialEndpoint does not make the client itself, so this test must not rely on an earlier one
  // having done so.
  ASSERT_TRUE(api::Setup().ok());
  auto conn = DialEndpoint(Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(conn.ok()) << conn.err().Message();
  // Release gives up the descriptor, so the test closes it.
  int fd = conn.value().Release();
  // "Connection: close" makes the server hang up after its answer; without that the read loop
  // below would wait for more instead of getting 0.
  std::string request = "GET /echo HTTP/1.1\r\nHost: api\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
}

}  // namespace
}  // namespace kivo::api
