/*
 * Checks the path from an endpoint setting to an open connection, first as plain address and error
 * texts, then against real listeners on loopback and in a temporary directory. The connection
 * tests run in one thread: the kernel completes a connect while the listener has room in its
 * queue, so a test can dial first and accept afterwards. The last test changes environment
 * variables, which the whole process shares, and sets them again at its end.
 */
#include "pkg/api/dialer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "pkg/api/client.h"

namespace kivo::api {
namespace {

TEST(DialURLTest, AddressByScheme) {
  struct Case {
    std::string setting, address;
  } cases[] = {
      {"unix:///run/kivo.sock", "/run/kivo.sock"},
      {"unix://ignored/run/kivo.sock", "/run/kivo.sock"},
      {"tcp://127.0.0.1:9000", "127.0.0.1:9000"},
      {"TCP://127.0.0.1:9000", "127.0.0.1:9000"},
      {"http://localhost", "localhost:http"},
      {"https://localhost:8443", "localhost:8443"},
      {"ws://localhost", "localhost:ws"},
      {"wss://h:1", "h:1"},
  };
  for (const auto& c : cases) {
    dialURL endpoint{ParseURL(c.setting).value()};
    auto address = endpoint.address();
    ASSERT_TRUE(address.ok()) << c.setting << ": " << address.err().Message();
    EXPECT_EQ(address.value(), c.address) << c.setting;
  }
}

// Client creation fails with the whole chain, and the fixed errors stay recognisable.
TEST(NewClientTest, UnusableSettingsGiveTheirErrorChain) {
  // A null fixed marks errors that come from the URL parser and have no shared error object to
  // match. Port 65537 is there because cutting it to 16 bits would give the valid port 1.
  struct Case {
    std::string setting, message;
    const errors::Error* fixed;
  } cases[] = {
      {"tcp://127.0.0.1", "get dial context: dial address: missing port in address", &ErrMissingPort},
      {"localhost:8080", "get dial context: dial address: unsupported api url scheme", &ErrUnsupportedScheme},
      {"/run/kivo.sock", "get dial context: dial address: unsupported api url scheme", &ErrUnsupportedScheme},
      {"ftp://h:21", "get dial context: dial address: unsupported api url scheme", &ErrUnsupportedScheme},
      {"\\\\.\\pipe\\kivo-cli", "get dial context: named pipes are not supported on this system", &ErrNamedPipes},
      {"http://[::1", "get dial context: parse url: parse \"http://[::1\": missing ']' in host", nullptr},
      {"tcp://127.0.0.1:99999",
       "get dial context: parse url: parse \"tcp://127.0.0.1:99999\": invalid port \":99999\" after host", nullptr},
      {"http://127.0.0.1:65537",
       "get dial context: parse url: parse \"http://127.0.0.1:65537\": invalid port \":65537\" after host", nullptr},
  };
  for (const auto& c : cases) {
    auto client = NewClient(c.setting);
    ASSERT_FALSE(client.ok()) << c.setting;
    EXPECT_EQ(client.err().Message(), c.message);
    if (c.fixed != nullptr) {
      EXPECT_TRUE(errors::Is(client.err(), *c.fixed)) << c.setting;
    }
  }
}

// A UNIX listener in its own directory. It never accepts by itself; a test does that through fd(),
// or leaves connections waiting on purpose.
class ListeningUnixSocket {
 public:
  explicit ListeningUnixSocket(int backlog = 4) {
    // A short private directory: a socket path must stay within its limit whatever TMPDIR is.
    char dir[] = "/tmp/kivo-dial-XXXXXX";
    // mkdtemp writes the final name over the X characters, so dir has to be a writable array. The
    // checks here are EXPECT because gtest's ASSERT macros cannot be used in a constructor.
    EXPECT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = (dir_ / "s.sock").string();
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, backlog), 0);
  }
  ~ListeningUnixSocket() {
    close(fd_);
    // Closing a UNIX listener leaves its socket file on disk, so the directory is removed with it.
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
  int fd_ = -1;
};

// An upper limit for a hanging dial; local connections finish or fail long before it.
Deadline Soon() { return Clock::now() + std::chrono::seconds(10); }

TEST(NewDialContextTest, ConnectsToTheConfiguredUnixSocket) {
  ListeningUnixSocket server;
  auto dial = NewDialContext("unix://" + server.path());
  ASSERT_TRUE(dial.ok());
  auto conn = dial.value()(Soon());
  ASSERT_TRUE(conn.ok()) << conn.err().Message();
  EXPECT_EQ(conn.value().Family(), AF_UNIX);
  int accepted = accept(server.fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // One byte sent and read back shows that the accepted socket is the other end of the dialed one.
  ASSERT_EQ(write(conn.value().Fd(), "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(accepted, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(accepted);
}

TEST(NewDialContextTest, ConnectsByTCP) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero, so the kernel picks a free one, and getsockname below reads it
  // back.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));
  // With an explicit port the three schemes lead to the same plain TCP connect; no HTTP or TLS is
  // spoken at this level.
  for (std::string setting : {"tcp://127.0.0.1:" + port, "http://127.0.0.1:" + port, "https://127.0.0.1:" + port}) {
    auto conn = NewDialContext(setting).value()(Soon());
    ASSERT_TRUE(conn.ok()) << setting << ": " << conn.err().Message();
    EXPECT_EQ(conn.value().Family(), AF_INET);
    int accepted = accept(fd, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    close(accepted);
  }
  close(fd);
  // The same port once nothing listens there.
  auto refused = NewDialContext("tcp://127.0.0.1:" + port).value()(Soon());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.err().Message(), "dialcontex: dial tcp 127.0.0.1:" + port + ": connect: connection refused");
}

TEST(NewDialContextTest, DialFailuresNameTheEndpoint) {
  auto missing = NewDialContext("unix:///nonexistent/kivo.sock").value()(Soon());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err().Message(), "dialcontex: dial unix /nonexistent/kivo.sock: connect: no such file or directory");
  // The extra wrap shows that the DialError is found below the top of the chain. A 404 is an
  // answer from the endpoint, so the next check must be false.
  EXPECT_TRUE(Unreachable(errors::Wrap("client request", missing.err())));
  EXPECT_FALSE(Unreachable(errors::WithNumber(ErrHTTPStatusNotOK, 404)));
  // No service is named "ws", so the address fails only when dialed.
  auto service = NewDialContext("ws://127.0.0.1").value();
  auto unknown = service(Soon());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.err().Message(), "dialcontex: dial tcp: address 127.0.0.1:ws: unknown port");
}

TEST(NewDialContextTest, BusyUnixEndpointIsADialFailure) {
  ListeningUnixSocket busy(0);
  // Connections that nobody accepts fill the backlog.
  std::vector<int> waiting;
  // How many connections a backlog of 0 admits is up to the kernel, so the loop fills the queue
  // until one is turned away. The sockets are non-blocking because a blocking connect would wait
  // on a full queue.
  for (int i = 0; i < 64; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, busy.path().c_str(), sizeof addr.sun_path - 1);
    const bool queued = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Stored before the break, so the refused descriptor is closed as well.
    waiting.push_back(fd);
    if (!queued) break;
  }
  // The full queue makes connect fail with EAGAIN, which ConnectBefore returns at once instead of
  // using up the ten seconds.
  auto dialed = NewDialContext("unix://" + busy.path()).value()(Soon());
  // Closed ahead of the assertions, because a failing ASSERT leaves the test immediately.
  for (int fd : waiting) close(fd);
  ASSERT_FALSE(dialed.ok());
  EXPECT_EQ(dialed.err().Message(),
            "dialcontex: dial unix " + busy.path() + ": connect: resource temporarily unavailable");
  EXPECT_TRUE(Unreachable(dialed.err()));
}

TEST(DefaultSettingTest, RuntimeDirFirstThenHome) {
  // Copied into strings, since the pointer from getenv may not survive a later setenv.
  std::string savedRuntime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  EXPECT_EQ(DefaultSetting().value(), "unix:///run/user/7/kivo-cli.sock");
  // An empty variable counts as unset, so the lookup moves on to HOME.
  setenv("XDG_RUNTIME_DIR", "", 1);
  // The space and the percent sign both need escaping: the setting holds "/home/a%20b%25", and
  // decoding must undo exactly that.
  setenv("HOME", "/home/a b%", 1);
  EXPECT_EQ(DefaultSocketPath().value(), "/home/a b%/.kivo/kivo-cli.sock");
  // The setting decodes back to the same path, whatever characters the path holds.
  dialURL endpoint{ParseURL(DefaultSetting().value()).value()};
  EXPECT_EQ(endpoint.address().value(), "/home/a b%/.kivo/kivo-cli.sock");
  // With the runtime directory still empty, nothing is left to build a path from, and the error
  // passes through DefaultSetting.
  unsetenv("HOME");
  EXPECT_FALSE(DefaultSetting().ok());
  setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace kivo::api
