// appsim as a program: start, endpoints, descriptor files, clean stop.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "tests/appsim_process.h"

namespace {

namespace fs = std::filesystem;
using appsim_test::AppsimProcess;

// The words are searched for in standard output only, so help text sent to standard error would
// fail here even with status 0.
TEST(AppsimProgramTest, HelpDocumentsOptionsAndScenarioFormat) {
  auto r = harness::Run({harness::Bin("appsim"), "--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--listen", "--commands", "--scenario", "/_appsim/requests", "\"delayMs\"", "\"endless\"",
                           "\"raw\"", "SIGTERM"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

// Two exit statuses are told apart: 1 when an option is known but its value cannot be used, 2 when
// the option itself is unknown.
TEST(AppsimProgramTest, BadStartsFailWithAReason) {
  harness::TempDir dir;
  // The misspelt key is deliberate. The scenario is valid JSON, so the start can fail only through
  // the check of key names, and the message must quote the key as written.
  auto scenario = dir.Write("bad.json", R"({"routes": [{"path": "/x", "sttaus": 500}]})");
  auto bad = harness::Run({harness::Bin("appsim"), "--listen", (dir.path() / "s.sock").string(), "--scenario",
                           scenario.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("unknown route key \"sttaus\""), std::string::npos) << bad.err;
  auto unknown = harness::Run({harness::Bin("appsim"), "--bogus"});
  EXPECT_EQ(unknown.status, 2);
  auto tcpNoPort = harness::Run({harness::Bin("appsim"), "--listen", "tcp://127.0.0.1"});
  EXPECT_EQ(tcpNoPort.status, 1);
  EXPECT_NE(tcpNoPort.err.find("missing port in address"), std::string::npos) << tcpNoPort.err;
}

TEST(AppsimProgramTest, StopsCleanlyAndRemovesItsSocket) {
  // Each signal gets a server of its own, because the one before has already exited.
  for (int sig : {SIGTERM, SIGINT}) {
    AppsimProcess server;
    ASSERT_TRUE(fs::exists(server.SocketPath()));
    // An idle keep-alive connection must not hold up the stop.
    int idle = appsim_test::ConnectUnix(server.SocketPath());
    ASSERT_GE(idle, 0);
    EXPECT_EQ(server.Stop(sig), 0);
    EXPECT_FALSE(fs::exists(server.SocketPath()));
    // Closed only after Stop has returned, so the connection is open during the whole shutdown.
    // Closing it earlier would leave the idle case untested.
    close(idle);
  }
}

TEST(AppsimProgramTest, RefusesABusySocketAndReplacesAStaleOne) {
  // This server stays alive to the end of the test, so its socket really is in use when the second
  // program tries the same path.
  AppsimProcess first;
  auto busy = harness::Run({harness::Bin("appsim"), "--listen", first.SocketPath()}, {{}, {}, {}, "", 10});
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.err.find("another server is listening"), std::string::npos) << busy.err;
  // A socket file left behind by a killed server is taken over.
  harness::TempDir dir;
  std::string path = (dir.path() / "stale.sock").string();
  {
    AppsimProcess killed({"", "", path});
    // Stop reports a death by signal as 128 plus the signal number, here 128 + 9 = 137. SIGKILL
    // cannot be caught, so the server gets no chance to remove its socket file.
    EXPECT_EQ(killed.Stop(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(fs::exists(path));  // left behind
  }
  AppsimProcess again({"", "", path});
  // An answer proves that the new server owns the path, not just that it started. The list is
  // empty, so the query for it is not itself listed.
  EXPECT_EQ(again.Get("/_appsim/requests"), "[]\n");
}

TEST(AppsimProgramTest, ListensOnKivosDefaultEndpoint) {
  harness::TempDir runtime;
  fs::path expected = runtime.path() / "kivo-cli.sock";
  // The child changes its own environment after the fork, which leaves the variables of the test
  // process and of later tests as they were.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // A value inherited from the calling shell would otherwise reach the program, and the result
    // would depend on more than XDG_RUNTIME_DIR.
    unsetenv("KIVO_CLI_API_SOCKET");
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(harness::Bin("appsim").c_str(), "appsim", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the test process's exit
    // handlers or further tests, and status 127 then fails the exit check below.
    _exit(127);
  }
  bool up = false;
  // Up to 500 tries with 10 ms between them give the server about five seconds to start listening.
  // A successful connection is closed at once, as only its success counts.
  for (int i = 0; i < 500 && !up; ++i) {
    int fd = appsim_test::ConnectUnix(expected.string());
    up = fd >= 0;
    if (fd >= 0) close(fd);
    if (!up) usleep(10000);
  }
  EXPECT_TRUE(up);
  kill(pid, SIGTERM);
  int status = 0;
  // The child must have ended before the path is checked, or the test could look while the socket
  // is still being removed. Waiting also reaps the child.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(expected));
}

TEST(AppsimProgramTest, CommandListFollowsTheDescriptorFiles) {
  harness::TempDir plugins;
  plugins.Write("a.json", R"({"use": "hello", "short": "says hello"})");
  AppsimProcess server({"", plugins.path().string(), ""});
  EXPECT_EQ(nlohmann::json::parse(server.Get("/commands")),
            nlohmann::json::parse(R"({"commands": [{"use": "hello", "short": "says hello"}]})"));
  // Edits show on the next request.
  plugins.Write("b.yaml", "use: second\nhidden: yes\n");
  // The new entry is expected second, after the one from a.json. The plain word yes in the file
  // must arrive as the boolean true.
  EXPECT_EQ(nlohmann::json::parse(server.Get("/commands"))["commands"][1],
            nlohmann::json::parse(R"({"use": "second", "hidden": true})"));
  // The list is never closed, so the YAML parser refuses the file. The raw exchange below is used
  // because the status line is checked as well as the body.
  plugins.Write("c.yaml", "use: [broken\n");
  std::string answer = appsim_test::RawExchange(server.SocketPath(),
                                                "GET /commands HTTP/1.1\r\nHost: api\r\nConnection: close\r\n\r\n");
  // A search backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(answer.rfind("HTTP/1.1 500 ", 0), 0u) << answer;
  EXPECT_NE(answer.find("c.yaml"), std::string::npos) << answer;
}

TEST(AppsimProgramTest, KeepsAndLogsUsageRecords) {
  AppsimProcess server;
  std::string body = R"({"action":"version","metadata":{"os":"linux"}})";
  std::string answer = appsim_test::RawExchange(
      server.SocketPath(), "POST /telemetry HTTP/1.1\r\nHost: api\r\nConnection: close\r\nContent-Type: "
                           "application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  auto records = server.Telemetry();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["record"]["action"], "version");
  // The body must appear in the log byte for byte as it was sent, not as JSON written out anew.
  EXPECT_NE(server.Log().find("telemetry " + body), std::string::npos) << server.Log();
}

// Received bytes that are not UTF-8 are listed with U+FFFD in their place.
TEST(AppsimProgramTest, ListsRequestsWhoseBodyIsNotText) {
  AppsimProcess server;
  appsim_test::RawExchange(server.SocketPath(),
                           "POST /x HTTP/1.1\r\nHost: api\r\nConnection: close\r\nContent-Length: 2\r\n\r\na\xff");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Two bytes came in and four are listed: the letter a, then the three UTF-8 bytes EF BF BD that
  // stand for the one bad byte.
  EXPECT_EQ(requests[0]["body"], "a\xef\xbf\xbd");
}

}  // namespace
