// Remote commands run by the stand-in, with kivo's input piped or redirected.
#include <gtest/gtest.h>

#include "harness.h"
#include "session_standin.h"

namespace {

using nlohmann::json;
using session_test::StandIn;

// The first word of each "use" is the name typed after kivo and the key of the same command in
// scenario(), so the two lists must change together. "args" turns flag parsing off so that a word
// such as --two travels on as an argument.
json descriptors() {
  return json::array({
      {{"use", "cat"}, {"short", "copies input"}, {"flags", {{{"name", "name"}, {"value", "x"}}}}},
      {{"use", "fail"}},
      {{"use", "args [words...]"}, {"disableFlagParsing", true}},
      {{"use", "big"}},
      {{"use", "resize"}},
      {{"use", "drop"}},
      {{"use", "late"}},
  });
}

// In "args", the trailing "sh" fills $0, so "$@" begins at the first word the test passes. "big"
// sends 40000 bytes of output to go past kivo's read limit, and "resize" sends kivo a message type
// it does not expect from the application.
json scenario() {
  return {{"session",
           {{"commands",
             {{"cat", {{"program", "cat"}}},
              {"fail", {{"program", "/bin/sh"}, {"args", {"-c", "echo failing >&2; exit 3"}}}},
              {"args", {{"program", "/bin/sh"}, {"args", {"-c", "printf '%s|' \"$@\"; pwd", "sh"}}}},
              {"big", {{"after", {{{"type", "stdout"}, {"data", "x"}, {"repeat", 40000}}}}}},
              {"resize", {{"after", {{{"type", "resize"}, {"data", {{"height", 1}, {"width", 1}}}}}}}},
              {"drop", {{"after", {{{"type", "stdout"}, {"data", "partial"}}}}, {"drop", true}}},
              {"late",
               {{"program", "cat"},
                {"readyDelayMs", 300},
                {"before", {{{"type", "stdout"}, {"data", "early "}}}}}}}}}}};
}

class Remote : public ::testing::Test {
 protected:
  Remote() : app(descriptors(), scenario()) {}
  harness::RunResult Kivo(std::vector<std::string> args, std::optional<std::string> input = {},
                          harness::RunOptions options = {}) {
    harness::RunOptions o = app.Options();
    for (auto& [k, v] : options.env) o.env[k] = v;
    o.unset = options.unset;
    o.cwd = options.cwd;
    o.input = std::move(input);
    args.insert(args.begin(), harness::Bin("kivo"));
    return harness::Run(args, o);
  }
  StandIn app;
};

TEST_F(Remote, PipedInputComesBackWithBinaryAsReplacement) {
  // The byte 0xff cannot occur in UTF-8, so it returns as the three bytes of U+FFFD, while the
  // control byte 0x01 is valid and returns unchanged. The 5019 bytes sent thus come back as 5021.
  const std::string input = std::string("a <b> && c\n\xff\x01 tail\n") + std::string(5000, 'z');
  auto r = Kivo({"cat"}, input);
  ASSERT_EQ(r.status, 0) << r.err << app.Log();
  EXPECT_EQ(r.out, std::string("a <b> && c\n\xef\xbf\xbd\x01 tail\n") + std::string(5000, 'z'));
}

TEST_F(Remote, StartMessageOfAPipedRun) {
  harness::RunOptions o;
  o.env = {{"LC_ALL", "C.UTF-8"}, {"LANG", "en_US.UTF-8"}, {"PATH", "/usr/bin:/bin"}};
  o.cwd = app.dir().path().string();
  auto r = Kivo({"cat", "--name", "given"}, "in", o);
  ASSERT_EQ(r.status, 0) << r.err << app.Log();
  json start = app.LastStart();
  EXPECT_EQ(start["command"], "cat");
  EXPECT_EQ(start["stdin"], true);
  EXPECT_EQ(start["tty"], false);
  // Without a terminal there is no size to report, so both dimensions are sent as 0.
  EXPECT_EQ(start["width"], 0);
  EXPECT_EQ(start["height"], 0);
  EXPECT_EQ(start["cwd"], app.dir().path().string());
  EXPECT_EQ(start["flags"]["name"], "given");
  // Flags that were not given on the command line are still in the message, with their value
  // false.
  EXPECT_EQ(start["flags"]["help"], false);
  EXPECT_EQ(start["flags"]["debug"], false);
  EXPECT_EQ(start["flags"]["trace"], false);
  EXPECT_EQ(start["env"]["LC_ALL"], "C.UTF-8");
  EXPECT_EQ(start["env"]["LANG"], "en_US.UTF-8");
  EXPECT_EQ(start["env"]["KIVO_CLI_API_SOCKET"], "unix://" + app.socketPath());
  // PATH was set for kivo above, so its absence here shows that the environment is filtered before
  // it is sent.
  EXPECT_FALSE(start["env"].contains("PATH"));
}

TEST_F(Remote, ArgumentsAndDirectoryReachTheProgram) {
  harness::RunOptions o;
  o.cwd = "/tmp";
  auto r = Kivo({"args", "one", "--two", "three four"}, std::nullopt, o);
  ASSERT_EQ(r.status, 0) << r.err << app.Log();
  // printf reuses its format for each argument, so the bars show where one ends: "three four" is
  // still a single argument. pwd then adds the directory and the newline.
  EXPECT_EQ(r.out, "one|--two|three four|/tmp\n");
}

// A file redirected into kivo is sent like piped input; /dev/null is no input.
TEST_F(Remote, RedirectedFileIsSentDevNullIsNot) {
  const std::string file = app.dir().Write("input.txt", "file content\n").string();
  harness::RunOptions o = app.Options();
  struct Case {
    std::string input, out;
    bool stdinSent;
  } cases[] = {{file, "file content\n", true}, {"/dev/null", "", false}};
  for (const auto& c : cases) {
    // The shell does the redirection, with kivo's path as $0 and the input file as $1. Because of
    // exec, kivo replaces the shell and r.status is its own.
    auto r = harness::Run({"/bin/sh", "-c", "exec \"$0\" cat < \"$1\"", harness::Bin("kivo"), c.input}, o);
    ASSERT_EQ(r.status, 0) << r.err << app.Log();
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(app.LastStart()["stdin"], c.stdinSent) << c.input;
    EXPECT_EQ(app.LastStart()["tty"], false);
  }
}

TEST_F(Remote, OutputBeforeALateReadyAndInputAfterIt) {
  auto r = Kivo({"late"}, "input\n");
  ASSERT_EQ(r.status, 0) << r.err << app.Log();
  // "early " is sent ahead of the ready message, which is held back 300 ms; cat then returns the
  // input, so the order of the two parts matters.
  EXPECT_EQ(r.out, "early input\n");
}

struct Failure {
  const char* command;
  const char* wantErr;
};

class RemoteFailures : public Remote, public ::testing::WithParamInterface<Failure> {};

TEST_P(RemoteFailures, ExitOneWithTheSessionError) {
  auto r = Kivo({GetParam().command}, "");
  // kivo's own status is 1 even for "fail", whose program exits with 3; that number appears only
  // in the error text.
  EXPECT_EQ(r.status, 1) << r.err << app.Log();
  EXPECT_NE(r.err.find(std::string("Error: run remote command: ") + GetParam().wantErr),
            std::string::npos)
      << r.err;
}

// wantErr is matched as a part of the error output, so the entry for "drop" can stop before the
// detail of the failed read. The command also names the test case, so it must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteFailures,
    ::testing::Values(
        Failure{"fail", "connection closed: (4003) exit status 3"},
        Failure{"big", "connection closed: (1006) failed to read: read limited at 32769 bytes"},
        Failure{"resize", "unexpected message type: *ws.JSONMessage"},
        Failure{"drop", "connection closed: (1006) failed to read: "}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.command); });

TEST_F(Remote, RemoteErrorOutputGoesToStandardError) {
  auto r = Kivo({"fail"}, "");
  // Comparing rfind at position 0 with 0 tests for a prefix: the program's line must come before
  // kivo's own error message.
  EXPECT_EQ(r.err.rfind("failing\n", 0), 0u) << r.err;
}

TEST(RemoteWithoutApplication, ConnectFailureNamesTheDial) {
  harness::TempDir dir;
  harness::RunOptions o;
  o.env["KIVO_CLI_API_SOCKET"] = "unix://" + (dir.path() / "none.sock").string();
  o.env["XDG_CONFIG_HOME"] = dir.path().string();
  // No process serves the socket, so the command comes from this descriptor file; that lets kivo
  // get as far as the dial that fails.
  dir.Write("kivo/cli/plugins/remote.json", R"({"use":"remote"})");
  auto r = harness::Run({harness::Bin("kivo"), "remote"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: ws client connect: "), std::string::npos) << r.err;
}

}  // namespace
