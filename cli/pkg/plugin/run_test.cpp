// The run operation with real child processes (build/bin/plugin-echo).
#include "pkg/plugin/run.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "lib/log/log.h"
#include "pkg/plugin/command.h"
#include "pkg/plugin/exec/command.h"

namespace kivo::plugin {
namespace {

// Runs extension commands through a small command tree, then tests the helpers of the run
// operation on their own. A Fixture decodes a descriptor, hangs its node under a root and lets
// Execute drive it. Local runs start plugin-echo, which reports what it received as JSON, and
// Echoed reads that report back. The environment, the log output and newProcess belong to the
// whole process, so what a test leaves behind reaches the tests after it.
const std::string kEcho = std::string(KIVO_BIN_DIR) + "/plugin-echo";
// The program as one word of a run line, so that a checkout path with a blank stays one word.
const std::string kEchoWord = "'" + kEcho + "'";

// A root with persistent debug and trace switches and the descriptor's node under it,
// built by hand: flags, silence settings and the run function only.
struct Fixture {
  cmdtree::Command root{"kivo"};
  cmdtree::Command* node = nullptr;
  Command descriptor;
  io::StringWriter out, err, logs;
  std::unique_ptr<io::StringReader> in;

  explicit Fixture(const std::string& json) {
    // An Error converts to true when it holds a failure, so EXPECT_FALSE here means that decoding
    // succeeded.
    EXPECT_FALSE(descriptor.DecodeJSON(json)) << json;
    (void)root.PersistentFlags().AddBool("debug", "", false, "Enable debug output");
    (void)root.PersistentFlags().AddBool("trace", "", false, "Enable trace output");
    auto leaf = std::make_unique<cmdtree::Command>(descriptor.Use);
    for (const auto& f : descriptor.DecodedFlags) EXPECT_FALSE(f->AddToCommand(*leaf));
    // The function keeps a pointer to this fixture and its descriptor, so it works only while the
    // fixture lives, and at the same address.
    leaf->runE = [this](cmdtree::Command& cmd, const cmdtree::Args& args) { return descriptor.run(cmd, args); };
    node = root.AddCommand(std::move(leaf));
    // The writers are set on the root alone; the node has none of its own and finds these through
    // its ancestors.
    root.SetOut(&out);
    root.SetErr(&err);
    log::SetOutput(&logs);
    log::SetLevel(log::Level::Debug);
  }
  // Takes the log away from logs before that member is destroyed; later log lines would otherwise
  // go to a dead writer.
  ~Fixture() { log::SetOutput(nullptr); }

  // The words start with the name of the node, as they would after the program name on a command
  // line.
  errors::Error Execute(cmdtree::Args words) {
    root.SetArgs(std::move(words));
    return root.Execute();
  }

  // The report is the first line of the output, so anything printed after it is ignored. Without a
  // line end the whole text is parsed, and text that is not JSON throws.
  nlohmann::json Echoed() const {
    std::string text = out.str();
    auto end = text.find('\n');
    return nlohmann::json::parse(text.substr(0, end));
  }
};

// Only run is escaped, so it may hold quotes and backslashes. The use text goes in as it stands
// and must need no escaping; extra follows the run member directly and so has to begin with a
// comma.
std::string descriptorWithRun(const std::string& use, const std::string& run, const std::string& extra = "") {
  return R"({"use":")" + use + R"(","run":)" + nlohmann::json(run).dump() + extra + "}";
}

// The order comes from execRun, not from the command line: "a b" is typed before --name but
// arrives after it. The switch v is not given and renders to nothing, so it leaves no argument.
TEST(ExecRun, RunWordsThenRenderedFlagsThenArguments) {
  Fixture f(descriptorWithRun("hello", kEchoWord + " hi", R"(,"flags":[{"name":"name"},{"name":"v","type":"bool"}])"));
  ASSERT_FALSE(f.Execute({"hello", "a", "b", "--name", "x"})) << f.err.str();
  EXPECT_EQ(f.Echoed()["args"], nlohmann::json({"hi", "--name=x", "a", "b"}));
  EXPECT_NE(f.logs.str().find("msg=\"running plugin hello\""), std::string::npos) << f.logs.str();
}

// Without the equals sign, flag and value are still passed as the single argument "--name a b".
// The flag n is rendered from its default 2 though nobody gave it. After "--" the word --literal
// counts as an argument, and $HOME arrives unexpanded because no shell takes part.
TEST(ExecRun, ARenderingWithABlankStaysOneArgument) {
  Fixture f(descriptorWithRun("hello", kEchoWord,
                              R"(,"flags":[{"name":"name","render":{"noEqualsSign":true}},{"name":"n","type":"int","value":2}])"));
  ASSERT_FALSE(f.Execute({"hello", "--name", "a b", "--", "--literal", "$HOME"}));
  EXPECT_EQ(f.Echoed()["args"], nlohmann::json({"--name a b", "--n=2", "--literal", "$HOME"}));
}

TEST(ExecRun, QuotedProgramNameWithABlank) {
  char dir[] = "/tmp/plugin_run_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::filesystem::path tool = std::filesystem::path(dir) / "my tool";
  std::filesystem::create_symlink(kEcho, tool);
  // A double-quoted part ending in /my and a single-quoted " tool" touch each other, so they form
  // one word that ends in "/my tool"; arg is the next word.
  Fixture f(descriptorWithRun("t", "\"" + std::string(dir) + "/my\"' tool' arg"));
  errors::Error e = f.Execute({"t"});
  // Removed before the assertion, which would leave the test early on failure and keep the folder.
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(f.Echoed()["args"], nlohmann::json({"arg"}));
}

// Covers a program that exits with 3, one that cannot be found, and run texts that yield no
// program. An unclosed quote or a trailing backslash is logged and then fails like the text
// holding just a comment, which splits into no words and logs no error.
TEST(ExecRun, FailuresCarryTheExitCodeError) {
  struct Case {
    std::string run;
    std::string extra;
    std::string message;
    // Text the log must contain. An empty one is found at position 0 of any log, so it checks
    // nothing.
    std::string logged;
  } cases[] = {
      {kEchoWord, R"(,"env":{"PLUGIN_ECHO_EXIT":"3"})", "command exited with a non-zero exit code: exit status 3", ""},
      {"no-such-tool-for-kivo x", "",
       "command exited with a non-zero exit code: exec: \"no-such-tool-for-kivo\": executable file not found in $PATH", ""},
      {"\"unclosed x", "", "command exited with a non-zero exit code: exec: no command",
       "level=error msg=\"failed to parse run command \\\"unclosed x: shell-split command: EOF found when expecting closing quote\""},
      {"tool\\", "", "command exited with a non-zero exit code: exec: no command",
       "shell-split command: EOF found after escape character"},
      {"  # nothing but a comment", "", "command exited with a non-zero exit code: exec: no command", ""},
  };
  for (const auto& c : cases) {
    Fixture f(descriptorWithRun("t", c.run, c.extra));
    errors::Error e = f.Execute({"t"});
    EXPECT_EQ(errors::Text(e), c.message) << c.run;
    EXPECT_TRUE(errors::Is(e, exec::ErrNonZeroExitCode));
    EXPECT_NE(f.logs.str().find(c.logged), std::string::npos) << f.logs.str();
    // The run silenced usage: only the error line is printed.
    EXPECT_EQ(f.out.str().find("Usage:"), std::string::npos) << c.run;
    EXPECT_NE(f.err.str().find("Error: " + c.message), std::string::npos) << f.err.str();
  }
  // The env entry of the first case is still set in this process. The other cases never start
  // plugin-echo, but later tests do, and their runs would exit with 3.
  unsetenv("PLUGIN_ECHO_EXIT");
}

// The rule is checked before the run function is called, so run has not yet silenced usage.
TEST(ExecRun, ArgumentRuleFailureStillPrintsUsage) {
  Fixture f(descriptorWithRun("t", kEchoWord));
  f.node->args = cmdtree::NoArgs();
  EXPECT_TRUE(f.Execute({"t", "extra"}));
  EXPECT_NE(f.out.str().find("Usage:"), std::string::npos);
}

TEST(ExecRun, EnvironmentEntriesAreSetAndInherited) {
  // PLUGIN_ECHO_ENV lists the variables that plugin-echo reports. The first of them comes from the
  // descriptor, the second from the environment this process passes on.
  Fixture f(descriptorWithRun("t", kEchoWord, R"(,"env":{"PLUGIN_ECHO_ENV":"KIVO_RUN_TEST_A,KIVO_RUN_TEST_B","KIVO_RUN_TEST_A":"a value"})"));
  setenv("KIVO_RUN_TEST_B", "from parent", 1);
  ASSERT_FALSE(f.Execute({"t"}));
  EXPECT_EQ(f.Echoed()["env"], nlohmann::json({{"KIVO_RUN_TEST_A", "a value"}, {"KIVO_RUN_TEST_B", "from parent"}}));
  EXPECT_STREQ(std::getenv("KIVO_RUN_TEST_A"), "a value") << "entries stay set in this process";
  unsetenv("KIVO_RUN_TEST_A");
  unsetenv("KIVO_RUN_TEST_B");
  unsetenv("PLUGIN_ECHO_ENV");
}

TEST(ExecRun, StreamsAreTheNodes) {
  // The two entries make plugin-echo report its input as "stdin" and write a line to its error
  // stream, so all three streams are seen in one run.
  Fixture f(descriptorWithRun("t", kEchoWord, R"(,"env":{"PLUGIN_ECHO_STDIN":"1","PLUGIN_ECHO_ERR":"to stderr"})"));
  io::StringReader in("piped input\n");
  f.root.SetIn(&in);
  ASSERT_FALSE(f.Execute({"t"}));
  EXPECT_EQ(f.Echoed()["stdin"], "piped input\n");
  EXPECT_EQ(f.err.str(), "to stderr\n");
  unsetenv("PLUGIN_ECHO_STDIN");
  unsetenv("PLUGIN_ECHO_ERR");
}

TEST(ExecRun, TheProcessFactoryIsReplaceable) {
  Fixture f(descriptorWithRun("t", "tool one", R"(,"flags":[{"name":"x","value":"1"}])"));
  std::string program;
  std::vector<std::string> args;
  ProcessFactory original = newProcess;
  // Records what execRun asked for, then starts plugin-echo in place of "tool", so the same
  // arguments can also be checked as the child received them.
  newProcess = [&](const std::string& p, const std::vector<std::string>& a) {
    program = p;
    args = a;
    return std::make_unique<proc::Process>(kEcho, a);
  };
  errors::Error e = f.Execute({"t", "two"});
  // Put back before any assertion can end the test: the replacement refers to local variables, and
  // a later test calling it would use them after they are gone.
  newProcess = original;
  ASSERT_FALSE(e);
  EXPECT_EQ(program, "tool");
  EXPECT_EQ(args, (std::vector<std::string>{"one", "--x=1", "two"}));
  EXPECT_EQ(f.Echoed()["args"], nlohmann::json({"one", "--x=1", "two"}));
}

// The factory is replaced just to notice a local start. The expected error has to come from the
// remote way, so the test relies on no server completing the run.
TEST(Run, WithoutRunTextIsRemoteAndNotLocal) {
  Fixture f(R"({"use":"remote"})");
  bool started = false;
  ProcessFactory original = newProcess;
  newProcess = [&](const std::string& p, const std::vector<std::string>& a) {
    started = true;
    return std::make_unique<proc::Process>(p, a);
  };
  errors::Error e = f.Execute({"remote"});
  newProcess = original;
  EXPECT_TRUE(e);
  EXPECT_FALSE(started);
}

TEST(SplitCmd, ProgramAndArguments) {
  auto one = splitCmd("tool");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value().program, "tool");
  EXPECT_TRUE(one.value().args.empty());
  auto more = splitCmd("\"my tool\" arg 'x y'");
  ASSERT_TRUE(more.ok());
  EXPECT_EQ(more.value().program, "my tool");
  EXPECT_EQ(more.value().args, (std::vector<std::string>{"arg", "x y"}));
  // Blanks alone split without an error into an empty program, while the unclosed quote below is a
  // failure.
  auto none = splitCmd(" \t ");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value().program, "");
  EXPECT_EQ(errors::Text(splitCmd("a 'b").err()), "shell-split command: EOF found when expecting closing quote");
}

TEST(FlagMap, EveryFlagWithItsTypedValue) {
  Fixture f(descriptorWithRun("t", kEchoWord, R"(,"version":"1.0","flags":[{"name":"name"},{"name":"n","type":"int","value":3},)"
                                          R"({"name":"v","type":"bool"},{"name":"speed","type":"enum","values":["a"],"value":"a"}])"));
  // The fixture does not copy the version to the node. It is set here so that the node also gets a
  // version flag, which the expected map contains.
  f.node->version = f.descriptor.Version;
  std::map<std::string, json::Value> seen;
  f.node->runE = [&](cmdtree::Command& cmd, const cmdtree::Args&) {
    seen = flagMap(cmd);
    return errors::Error();
  };
  ASSERT_FALSE(f.Execute({"t", "--name", "x", "--debug"}));
  // Four of these are not in the descriptor: debug and trace are inherited from the root, help and
  // version belong to the node. Flags not given appear with their defaults, as n does with 3.
  EXPECT_EQ(json::Value(seen), json::Value({{"debug", true}, {"help", false}, {"n", 3}, {"name", "x"}, {"speed", "a"},
                                            {"trace", false}, {"v", false}, {"version", false}}));
  // JSON numbers compare by value, so 3 would equal 3.0 above; the integer kind needs its own
  // check.
  EXPECT_TRUE(seen["n"].is_number_integer());
}

TEST(FlagMap, ALocalFlagHidesAnInheritedOneOfTheSameName) {
  // The local flag is text and the root's is a switch, so the value shows which one was read: the
  // inherited flag would give false.
  Fixture f(descriptorWithRun("t", kEchoWord, R"(,"flags":[{"name":"debug","value":"local"}])"));
  std::map<std::string, json::Value> seen;
  f.node->runE = [&](cmdtree::Command& cmd, const cmdtree::Args&) {
    seen = flagMap(cmd);
    return errors::Error();
  };
  ASSERT_FALSE(f.Execute({"t"}));
  EXPECT_EQ(seen["debug"], "local");
}

TEST(Streams, OwnElseNearestAncestorElseProcess) {
  cmdtree::Command root("kivo");
  cmdtree::Command* mid = root.AddCommand(std::make_unique<cmdtree::Command>("mid"));
  cmdtree::Command* leaf = mid->AddCommand(std::make_unique<cmdtree::Command>("leaf"));
  // No node has a stream of its own yet, so the search passes the root and ends at the process's
  // streams.
  stream::StandardStreams fromProcess = streams(*leaf);
  EXPECT_EQ(fromProcess.In, &io::Stdin());
  EXPECT_EQ(fromProcess.Out, &io::Stdout());
  EXPECT_EQ(fromProcess.ErrOut, &io::Stderr());
  io::StringReader in("");
  io::StringWriter rootOut, midErr, leafOut;
  root.SetIn(&in);
  root.SetOut(&rootOut);
  mid->SetErr(&midErr);
  // Each stream is searched for separately: the error stream is found at mid, while input and
  // output come from the root.
  stream::StandardStreams inherited = streams(*leaf);
  EXPECT_EQ(inherited.In, &in);
  EXPECT_EQ(inherited.Out, &rootOut);
  EXPECT_EQ(inherited.ErrOut, &midErr);
  leaf->SetOut(&leafOut);
  EXPECT_EQ(streams(*leaf).Out, &leafOut);
}

TEST(EnvMap, DescriptorEntriesThenForwardedProcessVariables) {
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("LANG", "en_US.UTF-8", 1);
  setenv("KIVO_CLI_API_SOCKET", "/tmp/x.sock", 1);
  // The prefix is KIVO_CLI without an underscore, so this name is forwarded too. The next two are
  // not: names are compared by case and from their first letter.
  setenv("KIVO_CLIX", "prefix only", 1);
  setenv("lang", "lower", 1);
  setenv("XLANG", "suffix", 1);
  auto env = envMap({{"LANG", "from descriptor"}, {"MINE", "kept"}});
  EXPECT_EQ(env["LC_ALL"], "C.UTF-8");
  EXPECT_EQ(env["LANG"], "en_US.UTF-8") << "the process value wins";
  EXPECT_EQ(env["KIVO_CLI_API_SOCKET"], "/tmp/x.sock");
  EXPECT_EQ(env["KIVO_CLIX"], "prefix only");
  EXPECT_EQ(env["MINE"], "kept");
  EXPECT_EQ(env.count("PATH"), 0u);
  EXPECT_EQ(env.count("lang"), 0u);
  EXPECT_EQ(env.count("XLANG"), 0u);
  // Goes through the whole result, so a variable of the real environment that slipped past the
  // filter fails here even if no line above names it.
  for (const auto& [name, value] : env) {
    bool allowed = name == "MINE" || name == "LANG" || name == "TERM" || name.rfind("LC_", 0) == 0 ||
                   name.rfind("KIVO_CLI", 0) == 0;
    EXPECT_TRUE(allowed) << name;
  }
  for (const char* n : {"LC_ALL", "KIVO_CLI_API_SOCKET", "KIVO_CLIX", "lang", "XLANG"}) unsetenv(n);
}

}  // namespace
}  // namespace kivo::plugin
