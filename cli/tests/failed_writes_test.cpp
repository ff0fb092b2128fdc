// Built-in commands whose output cannot be written: the real kivo against a full disk, a pipe
// whose reader has gone and a real shell pipeline, with the stand-in taking the usage records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appsim_process.h"
#include "harness.h"

namespace {

using appsim_test::AppsimProcess;

// 128 + SIGPIPE: what a shell reports for a writer that its pipeline's reader left behind.
constexpr int kEndedBySigpipe = 128 + 13;
const std::string kFull = "write /dev/stdout: no space left on device";

struct Builtin {
  std::vector<std::string> args;
  const char* action;          // the usage record's action
  std::string fullDiskError;   // what the run says when its output meets a full disk
};

// Each writes through its own path: a command's own writer, the completion script straight
// to the process's output, the completion protocol, help, and the API commands' copy,
// filter and format.
const std::vector<Builtin> kBuiltins = {
    {{"version"}, "version", "Error: " + kFull + "\n"},
    {{"env"}, "env", "Error: " + kFull + "\n"},
    {{"completion", "bash"}, "completion", "Error: failed to generate completions: " + kFull + "\n"},
    {{"__complete", "ver"}, "__complete", "Error: " + kFull + "\n"},
    {{"--help"}, "", "Error: " + kFull + "\n"},
    {{"api", "get", "/commands"}, "api get", "Error: api get failed: read response body: " + kFull + "\n"},
    {{"api", "get", "/commands", "-f", ".commands"}, "api get", "Error: " + kFull + "\n"},
    {{"api", "get", "/commands", "-o", "yaml"}, "api get", "Error: " + kFull + "\n"},
};

std::string Label(const Builtin& b) {
  std::string out;
  for (const auto& a : b.args) out += (out.empty() ? "" : " ") + a;
  return out;
}

class FailedWritesTest : public ::testing::Test {
 protected:
  // The one usage record of the last run, after checking that there was exactly one.
  nlohmann::json OnlyRecord(const std::string& label) {
    auto records = server.Telemetry();
    server.Reset();
    if (records.size() != 1) {
      ADD_FAILURE() << label << ": " << records.dump();
      return nlohmann::json::object();
    }
    return records[0]["record"];
  }

  AppsimProcess server;
  harness::TempDir scratch;
};

// A write that fails is a failed run, reported like any other error, and the usage record
// says so.
TEST_F(FailedWritesTest, FullDiskFailsTheRunWithTheWriteError) {
  for (const auto& b : kBuiltins) {
    std::vector<std::string> args = {"/bin/bash", "-c", "exec \"$0\" \"$@\" >/dev/full", harness::Bin("kivo")};
    args.insert(args.end(), b.args.begin(), b.args.end());
    harness::RunOptions o;
    o.env["KIVO_CLI_API_SOCKET"] = server.Endpoint();
    o.env["KIVO_CLI_PLUGIN_ROOT"] = (scratch.path() / "plugins").string();
    auto r = harness::Run(args, o);
    EXPECT_EQ(r.status, 1) << Label(b);
    EXPECT_EQ(r.err, b.fullDiskError) << Label(b);
    auto record = OnlyRecord(Label(b));
    EXPECT_EQ(record["action"], b.action) << Label(b);
    EXPECT_EQ(record["metadata"]["success"], "false") << Label(b);
  }
}

// Nobody reads any more: the run ends at its first write, without a word and with the
// status of a writer ended by SIGPIPE, whatever SIGPIPE disposition kivo started with; its
// usage record still arrives.
TEST_F(FailedWritesTest, GoneReaderEndsTheRunQuietly) {
  for (bool ignored : {false, true}) {
    for (const auto& b : kBuiltins) {
      const std::string label = Label(b) + (ignored ? " (SIGPIPE ignored)" : "");
      harness::RunOptions o;
      o.outReaderGone = true;
      o.sigpipeIgnored = ignored;
      auto r = harness::RunKivo(b.args, server.Endpoint(), scratch, o);
      EXPECT_EQ(r.status, kEndedBySigpipe) << label;
      EXPECT_EQ(r.err, "") << label;
      auto record = OnlyRecord(label);
      EXPECT_EQ(record["action"], b.action) << label;
      EXPECT_EQ(record["metadata"]["success"], "false") << label;
    }
  }
}

// What a user types: head takes what it wants and the pipeline says nothing more. The
// script usually goes out whole before head leaves (kivo then succeeds); an output much
// larger than the pipe's buffer always meets the gone reader.
TEST_F(FailedWritesTest, HeadInAShellPipelinePrintsNoError) {
  harness::RunOptions o;
  o.env["KIVO_CLI_API_SOCKET"] = server.Endpoint();
  o.env["KIVO_CLI_PLUGIN_ROOT"] = (scratch.path() / "plugins").string();
  o.env["KIVO_TEST_BIG"] = std::string(120 * 1024, 'x');
  struct Case {
    const char* pipeline;
    const char* out;
    std::vector<int> statuses;  // kivo's, as the shell saw it
  } cases[] = {
      {"\"$0\" completion bash | head -1", "# bash completion for kivo\n", {0, kEndedBySigpipe}},
      {"\"$0\" env KIVO_TEST_BIG | head -c 3", "xxx", {kEndedBySigpipe}},
  };
  for (const auto& c : cases) {
    std::string script = std::string(c.pipeline) + "; echo \" kivo=${PIPESTATUS[0]}\" >&2";
    auto r = harness::Run({"/bin/bash", "-c", script, harness::Bin("kivo")}, o);
    EXPECT_EQ(r.status, 0) << c.pipeline;
    EXPECT_EQ(r.out, c.out) << c.pipeline;
    ASSERT_TRUE(r.err.starts_with(" kivo=")) << c.pipeline << ": " << r.err;  // nothing before it
    int status = std::stoi(r.err.substr(6));
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end()) << c.pipeline << ": " << status;
    EXPECT_EQ(OnlyRecord(c.pipeline)["metadata"]["success"], status == 0 ? "true" : "false") << c.pipeline;
  }
}

// Output that goes where it should, or to the /dev/null that kivo puts on a standard output
// closed at start, is no failure.
TEST_F(FailedWritesTest, WritableOutputStillSucceeds) {
  struct Case {
    const char* redirect;
  } cases[] = {{""}, {">&-"}, {">/dev/null"}};
  for (const auto& c : cases) {
    harness::RunOptions o;
    o.env["KIVO_CLI_API_SOCKET"] = server.Endpoint();
    o.env["KIVO_CLI_PLUGIN_ROOT"] = (scratch.path() / "plugins").string();
    auto r = harness::Run({"/bin/bash", "-c", "exec \"$0\" version " + std::string(c.redirect), harness::Bin("kivo")}, o);
    EXPECT_EQ(r.status, 0) << c.redirect;
    EXPECT_EQ(r.err, "") << c.redirect;
    EXPECT_EQ(OnlyRecord(c.redirect)["metadata"]["success"], "true") << c.redirect;
  }
}

}  // namespace
