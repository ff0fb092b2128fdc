// The life of the shared client in one process: absent, a failed Setup, a Setup that
// never dials, and the first request's dial failure.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "lib/log/log.h"
#include "pkg/api/client.h"
#include "pkg/api/telemetry.h"

namespace kivo::api {
namespace {

TEST(SetupTest, SharedClientLifecycle) {
  io::StringWriter logged;
  log::SetOutput(&logged);
  log::SetLevel(log::Level::Trace);

  // Without a client the upload does nothing at all.
  EXPECT_FALSE(ClientExists());
  SendTelemetry(telemetry::Payload{"jq", {}});
  EXPECT_EQ(logged.str(), "");

  setenv("KIVO_CLI_API_SOCKET", "tcp://127.0.0.1", 1);
  errors::Error failed = api::Setup();
  EXPECT_EQ(failed.Message(), "failed to create api client: get dial context: dial address: missing port in address");
  EXPECT_TRUE(errors::Is(failed, ErrMissingPort));
  EXPECT_NE(logged.str().find("level=error msg=\"API client not initialized, is kivo running?\""), std::string::npos)
      << logged.str();
  EXPECT_FALSE(ClientExists());
  io::StringWriter out;
  EXPECT_EQ(DoRequest("GET", "/commands", out, nullptr).Message(), failed.Message());

  // A usable setting: Setup succeeds without contacting the endpoint.
  // A short private directory keeps the socket path within its limit whatever TMPDIR is.
  char made[] = "/tmp/kivo-setup-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::filesystem::path dir = made;
  std::string path = (dir / "kivo.sock").string();
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  setenv("KIVO_CLI_API_SOCKET", ("unix://" + path).c_str(), 1);
  ASSERT_TRUE(api::Setup().ok());
  EXPECT_TRUE(ClientExists());
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "Setup connected to the endpoint";

  // The setting is read once: a later change does not replace the client.
  setenv("KIVO_CLI_API_SOCKET", "tcp://127.0.0.1", 1);
  EXPECT_TRUE(api::Setup().ok());

  // With nothing listening any more, the first request fails when it dials.
  close(listener);
  std::filesystem::remove_all(dir);
  errors::Error dial = DoRequest("GET", "http://api/commands", out, nullptr);
  EXPECT_EQ(dial.Message(), "client request: Get \"http://api/commands\": dialcontex: dial unix " + path +
                                ": connect: no such file or directory");
  EXPECT_TRUE(Unreachable(dial));
  log::SetOutput(&io::Stderr());
}

}  // namespace
}  // namespace kivo::api
