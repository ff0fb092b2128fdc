/*
 * Exercises program start-up at two depths: the level switches are checked by calling hasLevel
 * directly, and whole runs go through RunKivo, which hands ExecuteC in-memory streams and an exit
 * function that records its status. The result comes back as an Outcome holding the status and
 * both texts, which the tests then search or compare. Environment variables and the logger are
 * shared by the whole process, so variables are changed through ScopedEnv and the logger is
 * detached from the run's error stream before RunKivo returns.
 */
#include "cmd/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "lib/log/log.h"

namespace kivo::cmd {
namespace {

// Keeps an environment variable's value for the test and puts it back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The text is copied because the pointer from getenv may no longer be valid after setenv or
    // unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1); else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Empty means the variable was not set at all, so the destructor removes it again instead of
  // leaving an empty value behind.
  std::optional<std::string> old_;
};

// A matching argument settles the answer even when it says false: "--debug=false" gives false
// although the variable is "true". The variable counts when no argument matches, and then just the
// exact text "true" turns the level on.
TEST(HasLevel, ArgumentsDecideBeforeTheEnvironment) {
  struct Case {
    Args args;
    const char* env;
    bool want;
  } cases[] = {
      {{"--debug"}, nullptr, true},
      {{"--debug", "false"}, nullptr, false},
      {{"--debug", "foo"}, nullptr, true},
      {{"--debug", "true"}, nullptr, true},
      {{"--debug=false"}, "true", false},
      {{"version", "--debug=false", "--debug"}, nullptr, false},  // the first one decides
      {{"--debug=true", "x"}, nullptr, true},
      {{"--debugger", "x"}, nullptr, true},  // a prefix is enough
      {{"-debug"}, nullptr, false},
      {{"version"}, "true", true},
      {{"version"}, "True", false},
      {{"version"}, "1", false},
      {{}, nullptr, false},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that one case's value is undone before the next case starts.
    ScopedEnv env("KIVO_CLI_DEBUG", c.env);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(hasLevel("debug", c.args), c.want) << shown << " env=" << (c.env ? c.env : "(unset)");
  }
}

TEST(HasLevel, TraceReadsItsOwnVariable) {
  ScopedEnv debug("KIVO_CLI_DEBUG", "true");
  // Unset explicitly, so a true answer in the first check could only come from the debug variable.
  ScopedEnv trace("KIVO_CLI_TRACE", nullptr);
  EXPECT_FALSE(hasLevel("trace", {"version"}));
  EXPECT_TRUE(hasLevel("trace", {"--tracer"}));
}

// The status stays empty when exit is never called, which keeps a run that forgot to exit from
// passing as status 0.
struct Outcome {
  std::optional<int> exitStatus;
  std::string out, err;
};

// One run through ExecuteC with in-memory streams and an exit function that only records.
Outcome RunKivo(const Args& args, const DescriptorLoader& loader = [](const PluginRoot&) {
  // Logged at debug level so that the logging tests can see in the error text whether that level
  // was on.
  log::Debug("loader ran");
  return plugin::Commands{};
}) {
  // Overrides whatever the caller's environment holds, so the runs do not depend on it.
  ScopedEnv socket("KIVO_CLI_API_SOCKET", "unix:///nonexistent/kivo-test.sock");
  // The caller's logging settings are not the test's: the arguments alone decide.
  ScopedEnv debug("KIVO_CLI_DEBUG", nullptr);
  ScopedEnv trace("KIVO_CLI_TRACE", nullptr);
  io::StringReader in("");
  io::StringWriter out, err;
  Outcome run;
  // The recording function returns, so ExecuteC returns here too instead of ending the test
  // process.
  ExecuteC(args, in, out, err, [&](int status) { run.exitStatus = status; }, loader, std::nullopt);
  // The logger outlives this call while err does not, so its output has to be changed before err
  // is destroyed.
  log::SetOutput(nullptr);
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(ExecuteC, ExitStatuses) {
  struct Case {
    Args args;
    std::optional<int> status;
  } cases[] = {
      {{}, 0},  // root help
      {{"version"}, 0},
      {{"--help"}, 0},
      {{"api"}, 0},  // a group prints its help
      {{"nope"}, 1},
      {{"version", "extra"}, 1},
      {{"--no-such-flag"}, 1},
  };
  for (const auto& c : cases) {
    Outcome run = RunKivo(c.args);
    EXPECT_EQ(run.exitStatus, c.status) << (c.args.empty() ? "(none)" : c.args[0]) << "\n" << run.err;
  }
}

TEST(ExecuteC, VersionPrintsBuildConstants) {
  Outcome run = RunKivo({"version"});
  // These values come from the build's KIVO_VERSION and KIVO_COMMIT, so the expected text has to
  // change together with them.
  EXPECT_EQ(run.out, "version: v0.13.0\ncommit: dfd127a\n");
  EXPECT_EQ(run.exitStatus, 0);
}

TEST(ExecuteC, DebugWinsOverTrace) {
  Outcome debugOnly = RunKivo({"--debug", "version"});
  EXPECT_NE(debugOnly.err.find("level=debug msg=\"loader ran\""), std::string::npos) << debugOnly.err;
  EXPECT_EQ(debugOnly.err.find("level=trace"), std::string::npos);

  // With --trace given first, a rule that obeyed the first switch would fail here.
  Outcome both = RunKivo({"--trace", "--debug", "version"});
  EXPECT_NE(both.err.find("level=debug"), std::string::npos);
  EXPECT_EQ(both.err.find("level=trace"), std::string::npos) << both.err;

  Outcome traceOnly = RunKivo({"--trace", "version"});
  // The count is 0 because RunKivo's default loader returns an empty set of commands.
  EXPECT_NE(traceOnly.err.find("level=trace msg=\"processing 0 plugin configurations\""), std::string::npos)
      << traceOnly.err;

  Outcome quiet = RunKivo({"version"});
  EXPECT_EQ(quiet.err, "");
}

TEST(ExecuteC, UnknownCommandReportsAndSuggests) {
  // The typed word lacks one letter of "version", an edit distance of 1, which is within the limit
  // of 2 for suggestions.
  Outcome run = RunKivo({"verson"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("Error: unknown command \"verson\" for \"kivo\"\n\nDid you mean this?\n\tversion\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Run 'kivo --help' for usage."), std::string::npos);
}

TEST(ExecuteC, RootHelpHidesApiAndEnv) {
  Outcome run = RunKivo({});
  EXPECT_NE(run.out.find("Kivo CLI"), std::string::npos);
  // The blanks around the name make the search match a row of the command list and not the same
  // word inside a sentence.
  EXPECT_NE(run.out.find("  version "), std::string::npos);
  EXPECT_NE(run.out.find("  completion "), std::string::npos);
  EXPECT_EQ(run.out.find("  api "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("  env "), std::string::npos);
  EXPECT_EQ(run.out.find("--trace"), std::string::npos);
  EXPECT_NE(run.out.find("--debug"), std::string::npos);
}

}  // namespace
}  // namespace kivo::cmd
