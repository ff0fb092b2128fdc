// The real kivo loads the TLS library for an https request only: a start, and plain
// requests over the endpoint, never do. A system without a usable library fails an https
// request with the reason, before it reaches the endpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appsim_process.h"
#include "harness.h"

namespace {

using appsim_test::AppsimProcess;

TEST(TlsLoadingTest, OnlyAnHttpsRequestLoadsTheLibrary) {
  AppsimProcess server(AppsimProcess::Options{R"({"routes": [{"path": "/x", "body": "done"}]})", "", ""});
  harness::TempDir scratch;
  struct Case {
    std::vector<std::string> args;
    bool loads;
  } cases[] = {
      {{"version"}, false},
      {{"api", "get", "/x"}, false},
      // The application speaks no TLS, so the request fails, but only after loading.
      {{"api", "get", "https://localhost/x"}, true},
  };
  for (const auto& c : cases) {
    harness::RunOptions options;
    options.env["LD_DEBUG"] = "files";
    auto r = harness::RunKivo(c.args, server.Endpoint(), scratch, options);
    std::string name = c.args.back();
    EXPECT_EQ(r.err.find("file=libssl.so.3") != std::string::npos, c.loads) << name << ": " << r.err;
    EXPECT_EQ(r.status == 0, !c.loads) << name << ": " << r.err;
  }
}

TEST(TlsLoadingTest, AnUnusableLibraryFailsTheRequestBeforeItIsSent) {
  harness::TempDir scratch;
  auto library = scratch.Write("lib/libssl.so.3", "not a shared library");
  harness::RunOptions options;
  options.env["LD_LIBRARY_PATH"] = library.parent_path().string();
  // Nothing listens there: a request that reached the endpoint would fail to dial instead.
  std::string endpoint = "unix://" + (scratch.path() / "nobody.sock").string();
  auto r = harness::RunKivo({"api", "get", "https://localhost/x"}, endpoint, scratch, options);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("client request: Get \"https://localhost/x\": tls: cannot load the TLS library: " +
                       library.string() + ": file too short"),
            std::string::npos)
      << r.err;
}

}  // namespace
