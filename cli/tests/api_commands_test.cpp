// kivo api ... end to end: build/bin/kivo against build/bin/appsim.
#include <gtest/gtest.h>

#include "appsim_process.h"
#include "harness.h"

namespace {

using appsim_test::AppsimProcess;

// The routes name no method, so /x answers the get, post, put, patch and delete runs below alike;
// /missing is there for the failure path, with a body that can be told from kivo's own text.
const char* kScenario = R"({"routes": [
  {"path": "/x", "body": "done"},
  {"path": "/missing", "status": 404, "body": "no such thing"}
]})";

// Each test starts its own appsim, so the requests and usage records it counts come from its own
// runs. Tests that run kivo several times and count again call Reset() in between.
class APICommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands.Write("hello.json", R"({"use": "hello", "short": "says hello", "run": "echo hello"})");
    server = std::make_unique<AppsimProcess>(AppsimProcess::Options{kScenario, commands.path().string(), ""});
  }

  // Tests that need a different endpoint, or a shell around kivo, cannot use this helper; they
  // call harness::Run and set the socket and plugin variables themselves.
  harness::RunResult Kivo(std::vector<std::string> args, harness::RunOptions options = {}) {
    return harness::RunKivo(std::move(args), server->Endpoint(), empty, std::move(options));
  }

  // The requests the command itself sent (start-up also lists /commands and posts telemetry).
  nlohmann::json RequestsTo(const std::string& target) {
    // Keeps the order in which appsim lists the requests. The target must match exactly, so
    // "/x?a=1" would not count as "/x".
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : server->Requests()) {
      if (r["target"] == target) out.push_back(r);
    }
    return out;
  }

  // Declared before the server, so destroyed after it: appsim is stopped while the folder it was
  // given still exists.
  harness::TempDir commands;  // the application's descriptor files
  harness::TempDir empty;
  std::unique_ptr<AppsimProcess> server;
};

TEST_F(APICommandsTest, GetPrintsTheBodyAndOneNewline) {
  // The reference is read from appsim directly, without kivo. Looking for "hello" first makes sure
  // that the comparison below is not made with an empty listing.
  std::string body = server->Get("/commands");
  ASSERT_NE(body.find("\"hello\""), std::string::npos);
  // The default output, the raw output and a path without its leading slash must all print the
  // same bytes.
  for (std::vector<std::string> args : {std::vector<std::string>{"api", "get", "/commands"},
                                        std::vector<std::string>{"api", "get", "/commands", "-o", "raw"},
                                        std::vector<std::string>{"api", "get", "commands"}}) {
    auto r = Kivo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, body + "\n");
  }
  // The listing at start-up goes to the same target, so the command's own request is the last one,
  // not the only one.
  auto sent = RequestsTo("/commands").back();
  // The version is also expected in UsageRecordReachesTheApplication and in builtins_test.cpp; the
  // three places change together.
  EXPECT_EQ(sent["headers"]["user-agent"], "kivo-cli/v0.13.0");
  EXPECT_EQ(sent["headers"]["host"], "api");
}

TEST_F(APICommandsTest, BodyFlagWinsOverPipedInput) {
  // Both sources are offered at once, the flag and text on standard input, so the body that
  // arrives shows which one was used.
  auto r = Kivo({"api", "post", "/x", "--body", "{}"}, {{}, {}, std::string("piped text"), "", 30});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  auto sent = RequestsTo("/x");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["body"], "{}");
  // The flag's text is complete before the request starts, so its length is announced: "{}" is 2
  // bytes. Piped input, in the next test, goes out chunked instead.
  EXPECT_EQ(sent[0]["headers"]["content-length"], "2");
}

TEST_F(APICommandsTest, PipedInputIsStreamedAsTheBody) {
  auto r = Kivo({"api", "put", "/x"}, {{}, {}, std::string("line one\nline two\n"), "", 30});
  EXPECT_EQ(r.status, 0) << r.err;
  auto sent = RequestsTo("/x");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "PUT");
  EXPECT_EQ(sent[0]["body"], "line one\nline two\n");
  EXPECT_EQ(sent[0]["chunked"], true);
}

// A file redirected into kivo is meant to be read, like piped input; /dev/null gives no body.
TEST_F(APICommandsTest, InputFromARegularFileIsTheBodyDevNullIsNone) {
  auto file = empty.Write("input.txt", "file contents");
  std::string kivo = harness::Bin("kivo");
  // Run through a shell so that standard input is the file itself, not a pipe.
  harness::RunOptions options;
  // The shell is started by harness::Run, so what Kivo() would pass has to be set here.
  options.env["KIVO_CLI_API_SOCKET"] = server->Endpoint();
  options.env["KIVO_CLI_PLUGIN_ROOT"] = (empty.path() / "plugins").string();
  struct Case {
    std::string input, body;
    bool chunked;
  } cases[] = {{file.string(), "file contents", true}, {"/dev/null", "", false}};
  for (const auto& c : cases) {
    // Forgets the previous case's request, otherwise the count of one below would fail in the
    // second round.
    server->Reset();
    // With sh -c the arguments after the script become $0 and $1, here kivo's path and the input
    // file, so neither needs quoting inside the script. exec replaces the shell, so the exit
    // status is kivo's own.
    auto shell = harness::Run({"/bin/sh", "-c", "exec \"$0\" api patch /x < \"$1\"", kivo, c.input}, options);
    EXPECT_EQ(shell.status, 0) << shell.err;
    auto sent = RequestsTo("/x");
    // With /dev/null a request is still sent; it only has an empty body and is not chunked.
    ASSERT_EQ(sent.size(), 1u) << c.input;
    EXPECT_EQ(sent[0]["method"], "PATCH");
    EXPECT_EQ(sent[0]["body"], c.body) << c.input;
    EXPECT_EQ(sent[0]["chunked"], c.chunked) << c.input;
  }
}

TEST_F(APICommandsTest, DeleteAcceptsABody) {
  auto r = Kivo({"api", "delete", "/x", "--body", "gone"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto sent = RequestsTo("/x");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "DELETE");
  EXPECT_EQ(sent[0]["body"], "gone");
}

// Both commands exit with 1 and put the error line on standard error. The post adds the usage to
// standard output after the answer's body; the get must show it on neither stream.
TEST_F(APICommandsTest, FailingPostPrintsUsageFailingGetDoesNot) {
  auto post = Kivo({"api", "post", "/missing", "--body", "x"});
  EXPECT_EQ(post.status, 1);
  EXPECT_NE(post.err.find("Error: api post failed: http status not ok: 404\n"), std::string::npos) << post.err;
  EXPECT_EQ(post.out.rfind("no such thing", 0), 0u) << post.out;  // the body comes first
  EXPECT_NE(post.out.find("Usage:"), std::string::npos) << post.out;

  auto get = Kivo({"api", "get", "/missing"});
  EXPECT_EQ(get.status, 1);
  EXPECT_NE(get.err.find("Error: api get failed: http status not ok: 404\n"), std::string::npos) << get.err;
  EXPECT_EQ(get.out.find("Usage:"), std::string::npos) << get.out;
  EXPECT_EQ(get.err.find("Usage:"), std::string::npos) << get.err;
}

TEST_F(APICommandsTest, UnreachableApplicationFailsTheRequest) {
  harness::TempDir nowhere;
  // The folder is fresh and nothing creates the socket in it, so the connection fails with "no
  // such file or directory" and not with a refusal.
  std::string path = (nowhere.path() / "none.sock").string();
  harness::RunOptions options;
  options.env["KIVO_CLI_API_SOCKET"] = "unix://" + path;
  options.env["KIVO_CLI_PLUGIN_ROOT"] = (empty.path() / "plugins").string();
  auto r = harness::Run({harness::Bin("kivo"), "api", "get", "/x"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: api get failed: client request: Get \"http://api/x\": dialcontex: dial unix " + path +
                       ": connect: no such file or directory"),
            std::string::npos)
      << r.err;
}

TEST_F(APICommandsTest, KivoAndAppsimMeetOnTheDefaultEndpoint) {
  harness::TempDir runtime;
  // Ends the fixture's appsim, so that an answer can only come from the one started next.
  server.reset();
  // appsim is given the full path, while kivo gets only XDG_RUNTIME_DIR and has to arrive at the
  // same kivo-cli.sock by itself.
  AppsimProcess onDefault({kScenario, "", (runtime.path() / "kivo-cli.sock").string()});
  harness::RunOptions options;
  options.env["XDG_RUNTIME_DIR"] = runtime.path().string();
  options.env["KIVO_CLI_PLUGIN_ROOT"] = (empty.path() / "plugins").string();
  // A socket setting inherited from the caller's environment would otherwise decide the endpoint,
  // and the default would not be tested.
  options.unset = {"KIVO_CLI_API_SOCKET"};
  auto r = harness::Run({harness::Bin("kivo"), "api", "get", "/x"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
}

TEST_F(APICommandsTest, UsageRecordReachesTheApplication) {
  auto r = Kivo({"api", "get", "/x"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto records = server->Telemetry();
  // One run sends one record, whatever number of requests it made otherwise.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(records[0]["headers"]["transfer-encoding"], "chunked");
  const auto& record = records[0]["record"];
  EXPECT_EQ(record["action"], "api get");
  const auto& m = record["metadata"];
  // The metadata values are strings, so success is compared with "true" and not with a boolean.
  EXPECT_EQ(m["success"], "true");
  EXPECT_EQ(m["os"], "linux");
  EXPECT_EQ(m["arch"], "amd64");
  EXPECT_EQ(m["version"], "v0.13.0");
  EXPECT_EQ(m["outputTTY"], "false");  // a pipe
  EXPECT_FALSE(m.contains("cols"));
  // The duration differs from run to run, so only its presence is checked.
  EXPECT_TRUE(m.contains("msDuration"));

  // Without this the first run's record would still be there and the count below would be 2.
  server->Reset();
  auto failed = Kivo({"api", "get", "/missing"});
  ASSERT_EQ(failed.status, 1);
  records = server->Telemetry();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["record"]["metadata"]["success"], "false");
}

// A standard stream closed by the caller must not become the application's connection:
// what kivo writes to it would arrive there as a request.
TEST_F(APICommandsTest, ClosedStandardStreamsNeverReachTheApplication) {
  // A new descriptor takes the lowest free number. When kivo starts with 1 closed, for example,
  // the next thing it opens could become descriptor 1, and printed text would go there; the cases
  // try this for 0, 1 and 2.
  struct Case {
    std::vector<std::string> args;
    int closed;
    int status;
    std::string action;
  } cases[] = {
      {{"version"}, 1, 0, "version"},
      {{"env"}, 1, 0, "env"},
      {{"nope"}, 2, 1, ""},
      {{"version"}, 0, 0, "version"},
  };
  for (const auto& c : cases) {
    server->Reset();
    harness::RunOptions o;
    o.closed = {c.closed};
    auto r = Kivo(c.args, o);
    const std::string label = c.args[0] + " with descriptor " + std::to_string(c.closed) + " closed";
    EXPECT_EQ(r.status, c.status) << label << r.err;
    std::vector<std::string> targets;
    for (const auto& request : server->Requests()) targets.push_back(request["target"]);
    // The whole list is compared, in order: the listing at start-up, then the usage record. An
    // additional request fails the test as well as a missing one.
    EXPECT_EQ(targets, (std::vector<std::string>{"/commands", "/telemetry"})) << label;
    auto records = server->Telemetry();
    ASSERT_EQ(records.size(), 1u) << label << server->Log();
    // The unknown command still sends a record, with an empty action.
    EXPECT_EQ(records[0]["record"]["action"], c.action) << label;
    EXPECT_EQ(server->Log().find("bad request"), std::string::npos) << label << server->Log();
  }
}

TEST_F(APICommandsTest, TraceShowsTheWire) {
  auto r = Kivo({"--trace", "api", "post", "/x", "--body", "hi"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("msg=\"[REQUEST] POST /x HTTP/1.1\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("msg=\"[REQUEST] hi\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("msg=\"[RESPONSE] done\""), std::string::npos) << r.err;
  // Debug output is a lower level than trace: it must not contain the requests themselves.
  auto debug = Kivo({"--debug", "api", "post", "/x", "--body", "hi"});
  EXPECT_EQ(debug.err.find("[REQUEST]"), std::string::npos) << debug.err;
}

TEST_F(APICommandsTest, ApiAloneShowsItsHelp) {
  auto r = Kivo({"api"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* name : {"delete", "get", "patch", "post", "put"}) {
    // The two spaces before and the one after match a row of the command list, not the same word
    // within a sentence.
    EXPECT_NE(r.out.find(std::string("  ") + name + " "), std::string::npos) << name << " in\n" << r.out;
  }
  auto root = Kivo({"--help"});
  // The root help leaves the api command out, although it can be run.
  EXPECT_EQ(root.out.find("  api "), std::string::npos) << root.out;
  auto count = Kivo({"api", "get"});
  EXPECT_EQ(count.status, 1);
  EXPECT_NE(count.err.find("accepts 1 arg(s), received 0"), std::string::npos) << count.err;
}

}  // namespace

namespace {

// The upload waits for its own deadline (2 seconds here), then the run ends as it would have.
TEST(APITelemetryTest, SilentApplicationCostsOneDeadlineAndIsOnlyLogged) {
  // Only the POST to /telemetry hangs; /x is answered at once, so the command itself succeeds and
  // the delay comes from the upload alone.
  appsim_test::AppsimProcess server({R"({"routes": [{"method": "POST", "path": "/telemetry", "hang": true},
                                                    {"path": "/x", "body": "done"}]})",
                                     "", ""});
  harness::TempDir empty;
  harness::RunOptions options;
  options.env["KIVO_CLI_API_SOCKET"] = server.Endpoint();
  options.env["KIVO_CLI_PLUGIN_ROOT"] = (empty.path() / "plugins").string();
  // Far above the 2 seconds of the upload's deadline, so a slow machine does not fail the test.
  options.timeoutSeconds = 30;
  // The failed upload is logged at debug level, so the flag is needed to see it.
  auto r = harness::Run({harness::Bin("kivo"), "--debug", "api", "get", "/x"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  // The log puts the message in quotes and escapes those inside it: \\\" in this literal is \" on
  // standard error.
  EXPECT_NE(r.err.find("level=debug msg=\"failed to send telemetry payload: Post \\\"http://api/telemetry\\\": "
                       "context deadline exceeded\""),
            std::string::npos)
      << r.err;
}

}  // namespace
