// The HTTP client against a peer that answers what no well-behaved server would.
#include "pkg/api/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pkg/api/client.h"
#include "pkg/api/rawpeer_test.h"

namespace kivo::api {
namespace {

using testing::Fixed;
using testing::RawPeer;

// Sends GET http://api/x through a client of its own to the peer; returns the error of the
// request or of reading its body to the end.
std::string Fetch(const RawPeer& peer, std::string* body = nullptr) {
  auto client = NewClient(peer.Setting());
  if (!client.ok()) return "no client: " + client.err().Message();
  Request req;
  req.method = "GET";
  req.url = ParseURL("http://api/x").value();
  req.deadline = Clock::now() + std::chrono::seconds(20);
  auto resp = client.value()->Do(std::move(req));
  if (!resp.ok()) return resp.err().Message();
  auto all = io::ReadAll(resp.value()->Body());
  if (body != nullptr && all.ok()) *body = all.value();
  // An empty string means success, so a test can compare one value for both kinds of failure; the
  // prefix shows that the header had been accepted.
  return all.ok() ? "" : "body: " + all.err().Message();
}

// Longer than the 64 KiB that Beast's field store allows one field, yet far below the 1 MiB header
// limit, so it is the bound on a single field that these cases reach.
const std::string kBig(70000, 'b');

// The first four cases fail inside Do. In the trailer case the header is fine and the oversized
// field comes after the data, so the error appears only while the body is read.
TEST(TransportTest, FieldsOfSixtyFourKiBOrMoreFailTheRequest) {
  struct Case {
    std::string name, answer, error;
  } cases[] = {
      {"header", "HTTP/1.1 200 OK\r\nX-Big: " + kBig + "\r\nContent-Length: 0\r\n\r\n",
       "Get \"http://api/x\": malformed HTTP response: header limit exceeded"},
      {"name", "HTTP/1.1 200 OK\r\n" + kBig + ": x\r\nContent-Length: 0\r\n\r\n",
       "Get \"http://api/x\": malformed HTTP response: header limit exceeded"},
      {"location", "HTTP/1.1 301 Moved\r\nLocation: /" + kBig + "\r\nContent-Length: 0\r\n\r\n",
       "Get \"http://api/x\": malformed HTTP response: header limit exceeded"},
      {"content type", "HTTP/1.1 200 OK\r\nContent-Type: application/json; x=" + kBig + "\r\n\r\n",
       "Get \"http://api/x\": malformed HTTP response: header limit exceeded"},
      {"trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Big: " + kBig + "\r\n\r\n",
       "body: malformed HTTP response: header limit exceeded"},
  };
  for (const auto& c : cases) {
    RawPeer peer(Fixed(c.answer));
    EXPECT_EQ(Fetch(peer), c.error) << c.name;
  }
}

TEST(TransportTest, FieldsJustBelowTheLimitAreRead) {
  // With its name, each field stays under 65,536 bytes while the two together exceed it, which
  // shows that the bound applies to one field and not to their sum.
  const std::string value(65000, 'v');
  RawPeer peer(Fixed("HTTP/1.1 200 OK\r\nX-Big: " + value +
                     "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Trailer: " + value + "\r\n\r\n"));
  std::string body;
  EXPECT_EQ(Fetch(peer, &body), "");
  EXPECT_EQ(body, "ok");
}

// Each case repeats something whose end never comes, so unparsed bytes pile up in the connection's
// buffer. Its limit of 1,114,112 bytes equals seventeen blocks of 65,536, so the client gives up
// long before the peer's 1024 blocks are sent.
TEST(TransportTest, EndlessChunkSizeLineOrTrailerIsBounded) {
  struct Case {
    std::string name, start, repeated;
  } cases[] = {
      {"chunk size", "", "0"},
      {"chunk extension", "1;", "e"},
      {"trailer", "0\r\n", "X-T: v\r\n"},
  };
  for (const auto& c : cases) {
    RawPeer peer([&c](const auto& send) {
      if (!send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + c.start)) return;
      std::string block;
      while (block.size() < 65536) block += c.repeated;
      // Stops once the client has given up (or after 64 MiB, which the client must not keep).
      for (int i = 0; i < 1024 && send(block);) ++i;
    });
    EXPECT_EQ(Fetch(peer), "body: malformed HTTP response: buffer overflow") << c.name;
  }
}

// True once flag is set, false if it is not set within ten seconds.
bool WaitFor(const std::atomic<bool>& flag) {
  for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag;
}

// The hook waits for requestSeen and the peer's handler waits for hookDone. A hook run before the
// request was written would time out and leave sentBeforeHook false; a client that awaited the
// answer first would keep the handler waiting until it set answeredEarly.
TEST(TransportTest, WhileAnsweringRunsOnceBetweenSendingAndReading) {
  std::atomic<bool> requestSeen{false}, hookDone{false}, answeredEarly{false};
  std::atomic<int> answers{0};
  // The first request is redirected: the second one must not run the work again.
  RawPeer peer([&](const auto& send) {
    requestSeen = true;
    if (!WaitFor(hookDone)) answeredEarly = true;
    send(answers++ == 0 ? "HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 0\r\n\r\n"
                        : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  // Plain variables are enough here because the client runs the hook on the thread that called Do.
  int calls = 0;
  bool sentBeforeHook = false;
  auto client = NewClient(peer.Setting());
  ASSERT_TRUE(client.ok());
  Request req;
  req.method = "GET";
  req.url = ParseURL("http://api/x").value();
  // Longer than both ten-second waits together, so a wrong order shows in the flags and not as an
  // expired deadline.
  req.deadline = Clock::now() + std::chrono::seconds(30);
  req.whileAnswering = [&] {
    ++calls;
    sentBeforeHook = WaitFor(requestSeen);
    hookDone = true;
  };
  auto resp = client.value()->Do(std::move(req));
  ASSERT_TRUE(resp.ok()) << resp.err().Message();
  EXPECT_EQ(io::ReadAll(resp.value()->Body()).value(), "ok");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(sentBeforeHook) << "the work ran before the request was written";
  EXPECT_FALSE(answeredEarly) << "the answer was awaited before the work ran";
  EXPECT_EQ(answers, 2);
}

// The socket path does not exist, so dialing fails and RoundTrip returns before it reaches the
// write or the hook.
TEST(TransportTest, WhileAnsweringDoesNotRunForARequestNeverSent) {
  auto client = NewClient("unix:///nonexistent/kivo-test.sock");
  ASSERT_TRUE(client.ok());
  int calls = 0;
  Request req;
  req.method = "GET";
  req.url = ParseURL("http://api/x").value();
  req.whileAnswering = [&calls] { ++calls; };
  EXPECT_FALSE(client.value()->Do(std::move(req)).ok());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kivo::api
