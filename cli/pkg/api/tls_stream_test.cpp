// https through the client against TLS peers that verify, stall, close abruptly and carry
// large bodies: the stream over the endpoint connection must keep the handshake, the
// reads and the writes correct, bounded by the request's deadline.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "pkg/api/client.h"
#include "pkg/api/rawpeer_test.h"
#include "pkg/api/tls_peer_test.h"
#include "pkg/api/transport.h"

namespace kivo::api {
namespace {

namespace fs = std::filesystem;
using testing::RawPeer;
using testing::TlsPeer;
using testing::TlsPeerConnection;

// Drives the client against in-process TLS peers whose behaviour each test supplies as a callback.
// The suite makes its certificates once, in a shared directory, and points the trust setting at
// one of them before any request. A test then starts a peer, builds a client for that peer's
// socket setting and, in most cases, runs one request through Fetch, which folds the outcome into
// a string, empty on success, to compare with the expected error.
class TlsStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char made[] = "/tmp/kivo-tlsstream-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    dir = made;
    // Both certificates are for localhost and 127.0.0.1; only the first is trusted.
    for (std::string name : {"trusted", "untrusted"}) {
      std::string make = "cd '" + dir.string() + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 " +
                         "-nodes -keyout " + name + ".key -out " + name + ".pem -days 1 -subj /CN=localhost " +
                         "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1";
      ASSERT_EQ(std::system(make.c_str()), 0);
    }
    // The session code builds its client context once per process, on the first https request, and
    // reads the trusted certificates then. The variable must therefore be set before any test
    // sends a request, and a new certificate for each test would not be trusted.
    setenv("SSL_CERT_FILE", (dir / "trusted.pem").c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // The peer's destructor joins the thread that runs serve, so serve has to return for the test to
  // end. A certificate or key that cannot be loaded throws from the constructor.
  static std::unique_ptr<TlsPeer> Peer(TlsPeer::Serve serve, const std::string& cert = "trusted") {
    return std::make_unique<TlsPeer>((dir / (cert + ".pem")).string(), (dir / (cert + ".key")).string(),
                                     std::move(serve));
  }

  static fs::path dir;
};

fs::path TlsStreamTest::dir;

// The request's error, or "body: " and the error of reading its body to the end; the body
// read so far goes to body.
std::string Fetch(Client& client, const std::string& url, std::string* body = nullptr,
                  std::optional<std::string> upload = std::nullopt,
                  Clock::duration timeout = std::chrono::seconds(20)) {
  Request req;
  req.method = upload ? "PUT" : "GET";
  req.url = ParseURL(url).value();
  req.memoryBody = std::move(upload);
  // One absolute deadline covers the whole exchange: the handshake, the head and the reads of the
  // body below.
  req.deadline = Clock::now() + timeout;
  auto resp = client.Do(std::move(req));
  if (!resp.ok()) return resp.err().Message();
  std::string got;
  std::array<char, 4096> buf;
  for (;;) {
    std::size_t n = 0;
    errors::Error err = resp.value()->Body().Read(buf.data(), buf.size(), n);
    // The bytes are kept before the error is looked at, since a read may deliver both; n is reset
    // each round, so a read that delivers nothing appends nothing.
    got.append(buf.data(), n);
    if (err == io::EOF_) break;
    if (err) {
      if (body != nullptr) *body = got;
      return "body: " + err.Message();
    }
  }
  if (body != nullptr) *body = got;
  return "";
}

std::shared_ptr<Client> ClientFor(const std::string& setting) {
  auto client = NewClient(setting);
  // An ASSERT macro needs a function that returns void; the exception fails the test instead.
  if (!client.ok()) throw std::runtime_error(client.err().Message());
  return client.value();
}

void Answer(TlsPeerConnection& conn, const std::string& body) {
  // The length tells the client where the body ends. The connection is later closed without the
  // closing alert, so a body that ran until the close would count as truncated.
  conn.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST_F(TlsStreamTest, NamesAndAddressesAreVerifiedAndOnlyNamesAreSent) {
  struct Case {
    std::string cert, url, body, error;
  } cases[] = {
      {"trusted", "https://localhost/", "sni=localhost", ""},
      // An address is checked against the certificate's addresses and never sent as a name.
      {"trusted", "https://127.0.0.1/", "sni=", ""},
      {"trusted", "https://127.0.0.2/", "", "Get \"https://127.0.0.2/\": tls: certificate verify failed"},
      {"untrusted", "https://localhost/", "", "Get \"https://localhost/\": tls: certificate verify failed"},
  };
  for (const auto& c : cases) {
    auto peer = Peer(
        [](TlsPeerConnection& conn) {
          // The name the server saw comes back as the body, so a request to an address gives just
          // "sni=".
          if (!conn.ReadHead().empty()) Answer(conn, "sni=" + conn.ServerName());
        },
        c.cert);
    auto client = ClientFor(peer->Setting());
    std::string body;
    std::string err = Fetch(*client, c.url, &body);
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.url;
    } else {
      // Searching from position 0 only makes this a prefix test: the library's message may go on
      // with a more exact reason.
      EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.url << ": " << err;
    }
    EXPECT_EQ(body, c.body) << c.url;
  }
}

TEST_F(TlsStreamTest, LargeBodiesCrossBothWaysAndTheConnectionIsReused) {
  // Each request's body comes back; halfway through each answer the server renews its keys
  // and asks the client to renew its own, which the client must send while it reads.
  auto peer = Peer([](TlsPeerConnection& conn) {
    // Serving in a loop keeps the connection open for the second request; an empty head means that
    // the client has closed.
    for (;;) {
      std::string head = conn.ReadHead();
      if (head.empty()) return;
      auto at = head.find("Content-Length: ");
      if (at == std::string::npos) return;
      // "Content-Length: " is 16 characters long, and stoul stops at the carriage return after the
      // digits.
      std::string body = conn.Read(std::stoul(head.substr(at + 16)));
      std::size_t half = body.size() / 2;
      conn.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
      conn.Write(std::string_view(body).substr(0, half));
      // This only schedules the key update, which goes out with the next write. The client's reply
      // is produced inside its read call, so the stream must send output while a read is under
      // way.
      if (SSL_key_update(conn.ssl(), SSL_KEY_UPDATE_REQUESTED) != 1) return;
      conn.Write(std::string_view(body).substr(half));
    }
  });
  auto client = ClientFor(peer->Setting());
  std::mt19937 random(7);
  // Both sizes are far above the session's 17 KiB buffers: 3 MiB alone takes at least 192 records
  // of 16 KiB, so partial writes and repeated reads are certain.
  for (std::size_t size : {std::size_t(3) << 20, std::size_t(1) << 20}) {
    std::string upload(size, '\0');
    for (char& c : upload) c = static_cast<char>(random());
    std::string body;
    EXPECT_EQ(Fetch(*client, "https://localhost/echo", &body, upload), "") << size;
    EXPECT_EQ(body.size(), upload.size());
    // Compared as a bool so that a failure does not print megabytes of random bytes.
    EXPECT_TRUE(body == upload) << size;
  }
  // The count rises once per successful handshake, so 1 means that both requests shared a
  // connection.
  EXPECT_EQ(peer->Connections(), 1);
}

TEST_F(TlsStreamTest, EachChunkOfAStreamedBodyReachesThePeerBeforeTheNextIsRead) {
  // The body comes from a pipe whose second part the server writes only once it has
  // received the first: a chunk left waiting in the stream would hold both sides up.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], "hello", 5), 5);
  auto peer = Peer([&pipeFds](TlsPeerConnection& conn) {
    if (conn.ReadHead().empty()) return;
    // The first chunk is 10 bytes on the wire: "5", CRLF, "hello", CRLF.
    std::string received = conn.Read(10);
    if (received == "5\r\nhello\r\n" && write(pipeFds[1], "world", 5) == 5) {
      // Closing the write end gives the body its end of file, without which the client would never
      // send the last chunk.
      close(pipeFds[1]);
      // Another 10 bytes for "world" and 5 for the final "0", CRLF, CRLF.
      received += conn.Read(15);
    }
    Answer(conn, received);
  });
  auto client = ClientFor(peer->Setting());
  io::FdReader body(pipeFds[0]);
  Request req;
  req.method = "POST";
  req.url = ParseURL("https://localhost/stream").value();
  req.streamBody = &body;
  // Turns a chunk that is held back into a failure instead of a hang.
  req.deadline = Clock::now() + std::chrono::seconds(10);
  auto resp = client->Do(std::move(req));
  ASSERT_TRUE(resp.ok()) << resp.err().Message();
  auto all = io::ReadAll(resp.value()->Body());
  ASSERT_TRUE(all.ok()) << all.err().Message();
  EXPECT_EQ(all.value(), "5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n");
  close(pipeFds[0]);
}

TEST_F(TlsStreamTest, AConnectionThatEndsWithoutTheClosingAlertIsTruncated) {
  struct Case {
    std::string name, answer;
    bool alert;
    std::string error, body;
  } cases[] = {
      {"length, no alert", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", false,
       "body: tls: stream truncated", "0123456789"},
      {"length, alert", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true, "body: unexpected EOF",
       "0123456789"},
      {"until close, alert", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", true, "", "all of it"},
      {"until close, no alert", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", false,
       "body: tls: stream truncated", "all of it"},
      {"head, no alert", "HTTP/1.1 200 OK\r\nContent-", false, "Get \"https://localhost/x\": tls: stream truncated",
       ""},
  };
  for (const auto& c : cases) {
    auto peer = Peer([&c](TlsPeerConnection& conn) {
      if (conn.ReadHead().empty()) return;
      conn.Write(c.answer);
      // Without the alert the peer just closes the socket, which the stream reports as truncated.
      // With it the stream ends in a plain eof, and the HTTP layer decides: 10 of 100 promised
      // bytes is an unexpected EOF, while a body that runs until the close is complete.
      if (c.alert) conn.CloseNotify();
    });
    auto client = ClientFor(peer->Setting());
    std::string body;
    EXPECT_EQ(Fetch(*client, "https://localhost/x", &body), c.error) << c.name;
    EXPECT_EQ(body, c.body) << c.name;
  }
}

TEST_F(TlsStreamTest, AStalledPeerMeetsTheDeadline) {
  struct Case {
    std::string name;
    // No server: a peer that takes the client's first handshake message and never answers.
    TlsPeer::Serve serve;
    std::string error;
  } cases[] = {
      {"handshake", nullptr, "Get \"https://localhost/x\": context deadline exceeded"},
      {"head",
       [](TlsPeerConnection& conn) {
         if (conn.ReadHead().empty()) return;
         conn.Write("HTTP/1.1 200 OK\r\n");
         // Holds the connection open until the client leaves; returning here would close it and
         // give a truncation error instead of the deadline's.
         conn.Stall();
       },
       "Get \"https://localhost/x\": context deadline exceeded"},
      {"body",
       [](TlsPeerConnection& conn) {
         if (conn.ReadHead().empty()) return;
         conn.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
         conn.Stall();
       },
       "body: context deadline exceeded"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<RawPeer> silent;
    std::unique_ptr<TlsPeer> peer;
    // An empty std::function tests false, which selects the silent peer.
    if (c.serve) {
      peer = Peer(c.serve);
    } else {
      silent = std::make_unique<RawPeer>([](const auto&) {});
    }
    auto client = ClientFor(peer ? peer->Setting() : silent->Setting());
    EXPECT_EQ(Fetch(*client, "https://localhost/x", nullptr, std::nullopt, std::chrono::milliseconds(300)), c.error)
        << c.name;
  }
}

}  // namespace
}  // namespace kivo::api
