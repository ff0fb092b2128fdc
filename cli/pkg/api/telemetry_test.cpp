// The usage upload as the stand-in receives it.
#include "pkg/api/telemetry.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "lib/log/log.h"
#include "pkg/api/client.h"
#include "tests/appsim_process.h"

namespace kivo::api {
namespace {

// Gives each test a socket path of its own, a client set to it and a captured log. A client once
// made outlives later changes of the setting, so a second test in the same process would still
// dial the first test's path.
class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short private directory keeps the socket path within its limit whatever TMPDIR is.
    char made[] = "/tmp/kivo-telemetry-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    dir = made;
    socketPath = (dir / "api.sock").string();
    setenv("KIVO_CLI_API_SOCKET", ("unix://" + socketPath).c_str(), 1);
    // Setup does not contact the endpoint, so it can run before a test starts its server, or with
    // none at all.
    ASSERT_TRUE(api::Setup().ok());
    log::SetOutput(&logged);
    log::SetLevel(log::Level::Debug);
  }
  void TearDown() override {
    // The log must let go of the fixture's writer before the fixture is destroyed; the level and
    // the timeout are process-wide, so they are put back too.
    log::SetOutput(&io::Stderr());
    log::SetLevel(log::Level::Info);
    SetTelemetryTimeout(std::chrono::seconds(2));
    std::filesystem::remove_all(dir);
  }
  std::unique_ptr<appsim_test::AppsimProcess> Start(const std::string& scenario) {
    return std::make_unique<appsim_test::AppsimProcess>(appsim_test::AppsimProcess::Options{scenario, "", socketPath});
  }

  std::filesystem::path dir;
  std::string socketPath;
  io::StringWriter logged;
};

TEST_F(TelemetryTest, RecordArrivesAsStreamedJSON) {
  auto server = Start("");
  telemetry::Payload payload{"api get", {{"version", "v0.13.0"}, {"b<tag>", "x&y"}, {"arch", "amd64"}}};
  SendTelemetry(payload);
  auto records = server->Telemetry();
  ASSERT_EQ(records.size(), 1u);
  const auto& headers = records[0]["headers"];
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(headers["user-agent"], "kivo-cli/v0.13.0");
  EXPECT_EQ(headers["transfer-encoding"], "chunked");
  EXPECT_FALSE(headers.contains("content-length"));
  EXPECT_EQ(records[0]["body"],
            "{\"action\":\"api get\",\"metadata\":{\"arch\":\"amd64\",\"b\\u003ctag\\u003e\":\"x\\u0026y\","
            "\"version\":\"v0.13.0\"}}\n");
  EXPECT_NE(logged.str().find("sending telemetry: {Action:api get Metadata:map[arch:amd64 b<tag>:x&y version:v0.13.0]}"),
            std::string::npos)
      << logged.str();
  EXPECT_NE(server->Log().find("telemetry {\"action\":\"api get\""), std::string::npos) << server->Log();
}

TEST_F(TelemetryTest, StatusOtherThan200IsOnlyLogged) {
  // 204 is a success in HTTP, yet SendTelemetry logs every status but 200.
  auto server = Start(R"({"routes": [{"method": "POST", "path": "/telemetry", "status": 204}]})");
  SendTelemetry(telemetry::Payload{"version", {}});
  EXPECT_NE(logged.str().find("msg=\"telemetry http status: 204\""), std::string::npos) << logged.str();
  EXPECT_EQ(server->Telemetry().size(), 1u);
}

// A long command outlives the application's keep-alive: the connection left from start-up
// is closed by the time the record goes out, and the record must still arrive.
TEST_F(TelemetryTest, ConnectionClosedWhileIdleIsNotReused) {
  auto first = Start("");
  SendTelemetry(telemetry::Payload{"version", {}});
  ASSERT_EQ(first->Telemetry().size(), 1u);
  // Ends the server at the other end of the client's first connection; the second server listens
  // on the same path, so its record can only come over a new connection.
  first.reset();
  auto second = Start("");
  SendTelemetry(telemetry::Payload{"api get", {}});
  EXPECT_EQ(second->Telemetry().size(), 1u) << logged.str();
}

TEST_F(TelemetryTest, SilentEndpointEndsAtTheDeadline) {
  auto server = Start(R"({"routes": [{"method": "POST", "path": "/telemetry", "hang": true}]})");
  // Set before the call because SendTelemetry works out its deadline before it sends.
  SetTelemetryTimeout(std::chrono::milliseconds(200));
  SendTelemetry(telemetry::Payload{"version", {}});
  EXPECT_NE(logged.str().find("failed to send telemetry payload: Post \\\"http://api/telemetry\\\": context deadline exceeded"),
            std::string::npos)
      << logged.str();
}

TEST_F(TelemetryTest, UnreachableEndpointIsOnlyLogged) {
  // No server was started, so the socket file does not exist and the dial itself fails.
  SendTelemetry(telemetry::Payload{"version", {}});
  EXPECT_NE(logged.str().find("failed to send telemetry payload: Post \\\"http://api/telemetry\\\": dialcontex: dial unix"),
            std::string::npos)
      << logged.str();
}

}  // namespace
}  // namespace kivo::api
