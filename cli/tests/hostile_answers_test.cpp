// kivo against an application whose answers carry header or trailer fields of 64 KiB or
// more: every command still runs, and a request meeting such an answer fails with an error.
#include <gtest/gtest.h>

#include "appsim_process.h"
#include "harness.h"

namespace {

using appsim_test::AppsimProcess;

// Each route carries one field of 70000 bytes, above 64 KiB (65536). In /commands it precedes a
// valid empty list, whose 15 bytes match the Content-Length. In /trailer it follows the last
// chunk, so the status line, headers and the body's two bytes arrive intact first.
std::string Scenario() {
  const std::string big(70000, 'b');
  nlohmann::json routes = nlohmann::json::array({
      {{"path", "/commands"}, {"raw", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Big: " + big +
                                          "\r\nContent-Length: 15\r\n\r\n{\"commands\":[]}"}},
      {{"path", "/header"}, {"raw", "HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\nContent-Length: 2\r\n\r\nok"}},
      {{"path", "/trailer"},
       {"raw", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Big: " + big + "\r\n\r\n"}},
  });
  return nlohmann::json{{"routes", routes}}.dump();
}

class HostileAnswers : public ::testing::Test {
 protected:
  void SetUp() override { server = std::make_unique<AppsimProcess>(AppsimProcess::Options{Scenario(), "", ""}); }

  harness::RunResult Kivo(std::vector<std::string> args) {
    return harness::RunKivo(std::move(args), server->Endpoint(), empty);
  }

  harness::TempDir empty;
  std::unique_ptr<AppsimProcess> server;
};

TEST_F(HostileAnswers, LongFieldsFailTheRequestNotTheProgram) {
  // The long field in /commands must not cost this run its result: version still prints and exits
  // with 0, and --debug makes the limit error visible on the error stream.
  auto version = Kivo({"version", "--debug"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_NE(version.out.find("v0.13.0"), std::string::npos) << version.out;
  EXPECT_NE(version.err.find("header limit exceeded"), std::string::npos) << version.err;

  // The messages tell the two phases apart: a long header fails the request itself, a long trailer
  // fails the reading of a body whose response was already accepted.
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/header", "Error: api get failed: client request: Get \"http://api/header\": malformed HTTP response: header limit exceeded"},
      {"/trailer", "Error: api get failed: read response body: malformed HTTP response: header limit exceeded"},
  };
  for (const auto& c : cases) {
    auto r = Kivo({"api", "get", c.path});
    EXPECT_EQ(r.status, 1) << c.path << ": " << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.path << ": " << r.err;
  }
}

}  // namespace
