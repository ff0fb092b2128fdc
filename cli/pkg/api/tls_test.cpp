// An https URL runs TLS over the endpoint connection, verified against the trusted
// certificates; the peer is a real TLS server (openssl s_server) on a UNIX socket.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pkg/api/client.h"

namespace kivo::api {
namespace {

namespace fs = std::filesystem;

class TLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short private directory: the server's socket path must stay within the limit of a
    // UNIX socket address (108 bytes) whatever TMPDIR is.
    char made[] = "/tmp/kivo-tls-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    dir = made;
    std::string make = "cd '" + dir.string() +
                       "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1 "
                       "-subj /CN=localhost -addext subjectAltName=DNS:localhost >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::ofstream(dir / "version") << "tls ok";
    socketPath = (dir / "tls.sock").string();
    server = fork();
    if (server == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      execlp("openssl", "openssl", "s_server", "-quiet", "-unix", socketPath.c_str(), "-cert", "cert.pem", "-key",
             "key.pem", "-WWW", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && !fs::exists(socketPath); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(socketPath));
    // The server's own certificate is the only one trusted.
    setenv("SSL_CERT_FILE", (dir / "cert.pem").c_str(), 1);
    setenv("KIVO_CLI_API_SOCKET", ("unix://" + socketPath).c_str(), 1);
  }
  void TearDown() override {
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    fs::remove_all(dir);
  }

  fs::path dir;
  std::string socketPath;
  pid_t server = -1;
};

TEST_F(TLSTest, VerifiedPeerAnswersAndAWrongNameIsRefused) {
  io::StringWriter out;
  errors::Error err = DoRequest("GET", "https://localhost/version", out, nullptr);
  EXPECT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(out.str(), "tls ok");

  io::StringWriter refused;
  errors::Error wrongName = DoRequest("GET", "https://api/version", refused, nullptr);
  EXPECT_EQ(wrongName.Message().rfind("client request: Get \"https://api/version\": tls: ", 0), 0u)
      << wrongName.Message();
  EXPECT_NE(wrongName.Message().find("certificate verify failed"), std::string::npos) << wrongName.Message();
  EXPECT_EQ(refused.str(), "");
}

}  // namespace
}  // namespace kivo::api
