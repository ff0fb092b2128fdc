// The real kivo loads the jq library only when a filter or `kivo jq` needs it: a start,
// a completion request and a plain request never do. A system without a usable library
// fails the filter with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appsim_process.h"
#include "harness.h"

namespace {

using appsim_test::AppsimProcess;

TEST(JqLoadingTest, OnlyFiltersLoadTheLibrary) {
  AppsimProcess server(AppsimProcess::Options{
      R"({"routes": [{"path": "/x", "contentType": "application/json", "body": "{\"n\": 3}"}]})", "", ""});
  harness::TempDir scratch;
  struct Case {
    std::vector<std::string> args;
    bool loads;
    std::string out;
  } cases[] = {
      {{"version"}, false, ""},
      {{"__complete", "ver"}, false, "version"},
      {{"api", "get", "/x"}, false, "\"n\": 3"},
      {{"api", "get", "/x", "-f", ".n + 1"}, true, "4\n"},
      {{"jq", "-n", "1 + 1"}, true, "2\n"},
  };
  for (const auto& c : cases) {
    harness::RunOptions options;
    options.env["LD_DEBUG"] = "files";
    auto r = harness::RunKivo(c.args, server.Endpoint(), scratch, options);
    std::string name = c.args.back();
    EXPECT_EQ(r.err.find("file=libjq.so.1") != std::string::npos, c.loads) << name << ": " << r.err;
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << name << ": " << r.out;
  }
}

TEST(JqLoadingTest, AnUnusableLibraryFailsTheFilterWithTheReason) {
  AppsimProcess server(AppsimProcess::Options{
      R"({"routes": [{"path": "/x", "contentType": "application/json", "body": "{}"}]})", "", ""});
  harness::TempDir scratch;
  auto library = scratch.Write("lib/libjq.so.1", "not a shared library");
  harness::RunOptions options;
  options.env["LD_LIBRARY_PATH"] = library.parent_path().string();
  const std::string reason = "cannot load the jq library: " + library.string() + ": file too short";

  auto filtered = harness::RunKivo({"api", "get", "/x", "-f", "."}, server.Endpoint(), scratch, options);
  EXPECT_EQ(filtered.status, 1);
  EXPECT_NE(filtered.err.find(reason), std::string::npos) << filtered.err;

  auto jq = harness::RunKivo({"jq", "-n", "1"}, server.Endpoint(), scratch, options);
  EXPECT_EQ(jq.status, 2);
  EXPECT_EQ(jq.err, "jq: error: " + reason + "\n");

  // Everything else goes on without it.
  auto plain = harness::RunKivo({"version"}, server.Endpoint(), scratch, options);
  EXPECT_EQ(plain.status, 0) << plain.err;
}

}  // namespace
