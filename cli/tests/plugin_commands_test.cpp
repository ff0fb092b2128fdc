// Extension commands end to end: descriptor files in a plugin root and descriptors served by
// the application stand-in become commands of build/bin/kivo and run real programs.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace {

using harness::Bin;
using harness::Run;
using harness::RunOptions;
using harness::TempDir;

// kivo with the plugin root set, and the API endpoint pointed at a socket nobody serves
// unless a test starts the stand-in there.
struct Kivo {
  // Must stay the first member: root and socket are initialized from it, in declaration order.
  TempDir dir;
  std::filesystem::path root = dir.path() / "plugins";
  std::string socket = (dir.path() / "api.sock").string();

  Kivo() { std::filesystem::create_directories(root); }

  void Descriptor(const std::string& name, const std::string& content) const { dir.Write("plugins/" + name, content); }

  // The plugin root, endpoint and time limit given here win over the caller's. Unsetting
  // KIVO_CLI_DEBUG does not stop a test from turning it on through options.env, because
  // ChildEnvironment applies env after unset.
  harness::RunResult Run(const std::vector<std::string>& args, RunOptions options = {}) const {
    std::vector<std::string> argv{Bin("kivo")};
    argv.insert(argv.end(), args.begin(), args.end());
    options.env["KIVO_CLI_PLUGIN_ROOT"] = root.string();
    options.env["KIVO_CLI_API_SOCKET"] = "unix://" + socket;
    options.timeoutSeconds = 30;
    options.unset.push_back("KIVO_CLI_DEBUG");
    options.unset.push_back("KIVO_CLI_TRACE");
    return harness::Run(argv, options);
  }
};

// The application stand-in, serving descriptor files from a folder, for one test.
class StandIn {
 public:
  StandIn(const std::string& socket, const std::filesystem::path& commands) : socket_(socket) {
    pid_ = fork();
    if (pid_ == 0) {
      std::string listen = "unix://" + socket, dir = commands.string(), bin = Bin("appsim");
      int devnull = ::open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execl(bin.c_str(), bin.c_str(), "--listen", listen.c_str(), "--commands", dir.c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  // Waiting after SIGTERM leaves no zombie and makes sure the process has ended before the
  // directories declared ahead of it in the test are removed.
  ~StandIn() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool Ready() const { return std::filesystem::exists(socket_); }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

// A program's path as a word of a run line: the checkout's path may hold blanks.
std::string Program(const std::string& name) { return "'" + Bin(name) + "'"; }

std::string helloDescriptor() {
  return R"({"use":"hello [args...]","short":"Says hi","run":")" + Program("plugin-echo") + R"( hi","flags":[{"name":"name"}]})";
}

TEST(PluginCommands, DescriptorFileRunsItsProgramWithFlagsAndArguments) {
  Kivo k;
  k.Descriptor("hello.json", helloDescriptor());
  auto r = k.Run({"hello", "a", "b", "--name", "x"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto echoed = nlohmann::json::parse(r.out);
  // The program gets the run line's own words first, then the flags, then the arguments. "--name
  // x" was typed last and as two words, yet arrives as "--name=x" before "a".
  EXPECT_EQ(echoed["args"], nlohmann::json({"hi", "--name=x", "a", "b"}));
}

TEST(PluginCommands, YAMLDescriptorsAndTheirHelp) {
  Kivo k;
  // One file in a subfolder defines two commands, separated by "---". The "<id>" in the second
  // one's use line makes exactly one argument mandatory, which the call without arguments below
  // relies on.
  k.Descriptor("sub/tools.yaml", "use: first\nshort: The first\nrun: \"" + Program("plugin-echo") +
                                     " one\"\n---\nuse: second <id>\nshort: The second\nrun: \"" + Program("plugin-echo") + "\"\n");
  auto help = k.Run({"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("first"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("The second"), std::string::npos) << help.out;
  auto second = k.Run({"second", "42"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(nlohmann::json::parse(second.out)["args"], nlohmann::json({"42"}));
  auto wrong = k.Run({"second"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("Error: accepts 1 arg(s), received 0"), std::string::npos) << wrong.err;
  auto own = k.Run({"first", "--help"});
  EXPECT_NE(own.out.find("[Provided by extension]"), std::string::npos) << own.out;
}

TEST(PluginCommands, AnInvalidDescriptorStopsEveryInvocation) {
  Kivo k;
  k.Descriptor("hello.json", helloDescriptor());
  k.Descriptor("broken.json", R"({"short":"no use line"})");
  // The last, empty list is kivo without arguments. The valid hello command fails along with the
  // rest. The quoted name in the message is empty because the broken descriptor has no use line to
  // take it from.
  for (auto args : std::vector<std::vector<std::string>>{{"version"}, {"hello"}, {}}) {
    auto r = k.Run(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("level=error msg=\"failed to initialize plugin '': validation failed: use is required\""),
              std::string::npos)
        << r.err;
  }
  Kivo p;
  p.Descriptor("x.json", R"({"use":"x","parent":"nowhere"})");
  auto r = p.Run({"version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed to initialize plugin 'nowhere x': invalid parent"), std::string::npos) << r.err;
}

TEST(PluginCommands, ADocumentThatDoesNotDecodeDropsOnlyTheFileDescriptors) {
  Kivo k;
  k.Descriptor("a.json", helloDescriptor());
  // YAML 1.1 reads a bare yes as a boolean, so it does not decode as the text that use needs.
  // Unlike a failed validation, this does not stop kivo at once: it goes on without the file
  // descriptors, and the valid hello from a.json becomes an unknown command.
  k.Descriptor("b.yaml", "use: yes\n");
  RunOptions debug;
  debug.env["KIVO_CLI_DEBUG"] = "true";
  auto r = k.Run({"hello"}, debug);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("configuring file based plugins failed: decode plugin config b.yaml: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("unknown command \"hello\""), std::string::npos) << r.err;
}

TEST(PluginCommands, ANonZeroExitOfTheChildIsAnError) {
  Kivo k;
  // PLUGIN_ECHO_EXIT makes the program exit with 3. kivo itself exits with 1 and gives the child's
  // code only in its message.
  k.Descriptor("fail.json", R"({"use":"fail","run":")" + Program("plugin-echo") + R"(","env":{"PLUGIN_ECHO_EXIT":"3"}})");
  auto r = k.Run({"fail"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: command exited with a non-zero exit code: exit status 3"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << "a failed run prints no usage";
}

TEST(PluginCommands, NoShellIsInvolved) {
  Kivo k;
  TempDir scratch;
  std::string marker = (scratch.path() / "marker").string();
  // Quotes in the run line group words and are then removed, so "$(touch ...)" arrives as one
  // argument, while the unquoted backticks stay literal. A shell would have created the marker
  // file. The marker's path stands unquoted here, so it must hold no blanks.
  k.Descriptor("t.json", R"({"use":"t [args...]","run":")" + Program("plugin-echo") + " ';' touch " + marker +
                             R"( '$(touch )" + marker + R"()' `id`"})");
  // The harness passes these words straight to execve, so "$HOME" and "*" reach kivo unexpanded
  // too.
  auto r = k.Run({"t", "$HOME", "*"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["args"],
            nlohmann::json({";", "touch", marker, "$(touch " + marker + ")", "`id`", "$HOME", "*"}));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(PluginCommands, DescriptorsFromTheStandInBecomeCommands) {
  Kivo k;
  TempDir served;
  served.Write("remote.json", R"({"use":"served [args...]","short":"From the application","run":")" + Program("plugin-echo") +
                                  R"( from-api","flags":[{"name":"count","type":"int","value":2}]})");
  // Listens on the very socket that Kivo::Run names as the endpoint, which is what connects the
  // two.
  StandIn app(k.socket, served.path());
  ASSERT_TRUE(app.Ready());
  k.Descriptor("hello.json", helloDescriptor());
  auto r = k.Run({"served", "x"});
  ASSERT_EQ(r.status, 0) << r.err;
  // --count was not typed: the flag's default value of 2 is passed on all the same.
  EXPECT_EQ(nlohmann::json::parse(r.out)["args"], nlohmann::json({"from-api", "--count=2", "x"}));
  // Commands from files and from the application exist side by side.
  auto both = k.Run({"hello"});
  EXPECT_EQ(both.status, 0) << both.err;
}

}  // namespace
