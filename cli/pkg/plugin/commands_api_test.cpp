// The API's command list, served by the application stand-in (build/bin/appsim). Each test
// runs in its own process, so each gets a fresh shared API client for its own stand-in.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/log/log.h"
#include "pkg/plugin/commands.h"

namespace kivo::plugin {
namespace {

namespace fs = std::filesystem;

// Runs one appsim process on a Unix socket in a fresh temporary directory and points
// KIVO_CLI_API_SOCKET of this process at it. Construct it before the first CommandsFromAPI call of
// a process, because the API client is shared within the process. The destructor ends the process
// and removes the directory.
class StandIn {
 public:
  // Serves the descriptor files below folder "commands", and the routes of scenario if any.
  explicit StandIn(const std::string& scenario = "") {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    char dir[] = "/tmp/plugin_api_XXXXXX";
    dir_ = mkdtemp(dir);
    fs::create_directories(dir_ / "commands");
    socket_ = (dir_ / "api.sock").string();
    std::vector<std::string> argv{std::string(KIVO_BIN_DIR) + "/appsim", "--listen", "unix://" + socket_,
                                  "--commands", (dir_ / "commands").string()};
    if (!scenario.empty()) {
      std::ofstream(dir_ / "scenario.json") << scenario;
      argv.push_back("--scenario");
      argv.push_back((dir_ / "scenario.json").string());
    }
    pid_ = fork();
    if (pid_ == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      // execv finds the end of the arguments by a null pointer. The other pointers lead into
      // argv's strings, which stay alive until the process image is replaced.
      args.push_back(nullptr);
      execv(args[0], args.data());
      // Reached only when execv fails. _exit ends the child without running the test program's
      // exit handlers or flushing its copied stdio buffers.
      _exit(127);
    }
    // Waits at most 200 times 25 ms, about 5 seconds, for the socket file to appear. A timeout is
    // not reported here; Ready tells the test.
    for (int i = 0; i < 200 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    setenv("KIVO_CLI_API_SOCKET", ("unix://" + socket_).c_str(), 1);
  }
  ~StandIn() {
    // The process is reaped before the directory goes, so it no longer uses the files when they
    // are removed.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    fs::remove_all(dir_);
  }
  void Serve(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ / "commands" / name) << content;
  }
  bool Ready() const { return fs::exists(socket_); }

 private:
  fs::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

// "zeta" is served before "alpha" and must stay first: loading does not sort, that is left to
// Sort.
TEST(CommandsFromAPI, TheListInTheOrderServed) {
  StandIn app;
  ASSERT_TRUE(app.Ready());
  app.Serve("list.json", R"([{"use":"zeta","flags":[{"name":"n","type":"int","min":1}]},{"use":"alpha","parent":"api"}])");
  auto got = CommandsFromAPI();
  ASSERT_TRUE(got.ok()) << got.err().Message();
  ASSERT_EQ(got.value().size(), 2u);
  EXPECT_EQ(got.value()[0]->String(), "zeta");
  EXPECT_EQ(got.value()[0]->DecodedFlags.size(), 1u);
  // The element's text is read again from the body it came in, in which the stand-in wrote
  // the keys in order.
  ASSERT_EQ(got.value()[0]->Flags.size(), 1u);
  EXPECT_EQ(got.value()[0]->Flags[0], R"({"min":1,"name":"n","type":"int"})");
  // The text form puts the parent before the use: parent "api" and use "alpha" give "api alpha".
  EXPECT_EQ(got.value()[1]->String(), "api alpha");
  EXPECT_TRUE(got.value()[1]->Flags.empty());
}

TEST(CommandsFromAPI, OneBadElementDropsTheWholeList) {
  StandIn app;
  ASSERT_TRUE(app.Ready());
  // The first element is valid, yet the caller gets only the error of the second.
  app.Serve("list.json", R"([{"use":"good"},{"use":"bad","description":"unexpected"}])");
  auto got = CommandsFromAPI();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err().Message(), "get commands from api: decode response: json decode: unknown field \"description\"");
}

// A long list: the first bad element in list order is named.
TEST(CommandsFromAPI, ALongListKeepsItsOrderAndItsFirstFailure) {
  StandIn app;
  ASSERT_TRUE(app.Ready());
  std::string list = "[";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) list += ",";
    if (i == 40) {
      // The two bad elements carry different unknown keys, so the message tells which was
      // reported: "first" at index 40, not "second" at index 70.
      list += R"({"use":"c40","first":1})";
    } else if (i == 70) {
      list += R"({"use":"c70","second":1})";
    } else {
      list += R"({"use":"c)" + std::to_string(i) + R"(","flags":[{"name":"n","type":"int"}]})";
    }
  }
  app.Serve("list.json", list + "]");
  auto got = CommandsFromAPI();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err().Message(), "get commands from api: decode response: json decode: unknown field \"first\"");

  // The same file is replaced and asked for again through the same client, so a failed decode must
  // not spoil the next request.
  std::string good = "[";
  for (int i = 0; i < 100; ++i) good += (i > 0 ? "," : "") + std::string(R"({"use":"c)") + std::to_string(i) + R"("})";
  app.Serve("list.json", good + "]");
  auto all = CommandsFromAPI();
  ASSERT_TRUE(all.ok()) << all.err().Message();
  ASSERT_EQ(all.value().size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(all.value()[static_cast<std::size_t>(i)]->Use, "c" + std::to_string(i));
}

TEST(CommandsFromAPI, BoundsMustBeIntegerLiterals) {
  StandIn app;
  ASSERT_TRUE(app.Ready());
  // The second text is how the error shows the number. The literal has become a floating-point
  // value by then, so 1e2 and 1E2 are both shown as 100.0.
  const std::pair<std::string, std::string> cases[] = {
      {"1.0", "1.0"}, {"1e2", "100.0"}, {"1E2", "100.0"}, {"100.0", "100.0"}, {"1.5e2", "150.0"}};
  for (const auto& [literal, shown] : cases) {
    app.Serve("a.json", R"({"use":"a","flags":[{"name":"n","type":"int","min":)" + literal + "}]}");
    auto got = CommandsFromAPI();
    ASSERT_FALSE(got.ok()) << literal;
    EXPECT_NE(got.err().Message().find("cannot unmarshal number " + shown + " into field \"min\" of type int64"),
              std::string::npos)
        << got.err().Message();
  }
}

// A missing key and a null both give an empty list. The "commands" callback refuses whatever is
// not an array, so null has to be passed over before the callback is called. An object does reach
// it, and a top-level array fails earlier, as the response itself.
TEST(CommandsFromAPI, BodiesWithoutAList) {
  struct Case {
    std::string json;
    std::string error;  // "" for an empty list
  } cases[] = {
      {R"({"other":1})", ""},
      {R"({"commands":null,"more":[1]})", ""},
      {R"({"Commands":[]})", ""},
      {R"({"commands":{}})", "get commands from api: decode response: cannot unmarshal object into field \"commands\" of type []plugin.Command"},
      {R"([])", "get commands from api: decode response: cannot unmarshal array into value of type pluginResponse"},
  };
  // Each case runs in a process of its own, with its own shared client and stand-in.
  for (const auto& c : cases) {
    // An assertion that fails in the child would not reach the parent's test result, so the child
    // reports through its exit status.
    pid_t pid = fork();
    if (pid == 0) {
      bool ok = false;
      {
        StandIn app(R"({"routes":[{"path":"/commands","json":)" + c.json + "}]}");
        auto got = CommandsFromAPI();
        ok = c.error.empty() ? got.ok() && got.value().empty() : !got.ok() && got.err().Message() == c.error;
        if (!ok) fprintf(stderr, "%s: %s\n", c.json.c_str(), errors::Text(got.err()).c_str());
      }
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFEXITED comes first because the exit status means something only for a child that ended by
    // itself; one killed by a signal fails the case.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.json;
  }
}

// The list is the first JSON value of the body, read by the JSON handler that every JSON
// request uses: what follows the value is not read, and failures carry the handler's words.
TEST(CommandsFromAPI, TheListIsTheFirstValueOfTheBody) {
  // With the object and the "commands" array around them, the 999 pairs make 1001 levels of
  // nesting, which the reader refuses.
  const std::string deep = std::string(999, '[') + std::string(999, ']');
  // The first two cases put brackets, braces, commas and escaped quotes inside strings, where they
  // must not end an element or the list.
  struct Case {
    std::string body;
    std::string outcome;  // the uses of the commands, "|" between them, or the error
  } cases[] = {
      {R"({"commands":[{"use":"a"},{"use":"b,]}"}]})", "a|b,]}"},
      {R"({"commands":[{"use":"a\"],{"},{"use":"\\"}]})", "a\"],{|\\"},
      {" {\n \"commands\" : [ {\"use\":\"a\"} ,\t{\"use\":\"b\", \"aliases\":[\"c\"]} ] }\n", "a|b"},
      {R"({"commands":[{"use":"a"}],"more":{"x":[1,2]}})", "a"},
      {R"({"commands":[{"use":"a"}]} [])", "a"},
      {R"({"commands":[{"use":"a"}]}{"commands":[{"use":"b"}]} and more)", "a"},
      {R"({"commands":[]})", ""},
      {R"({"commands":[1]})",
       "get commands from api: decode response: json decode: cannot unmarshal number into value of type Command"},
      {R"({"commands":[{"use":"a"},]})",
       "get commands from api: decode response: syntax error while parsing value - unexpected ']'; expected '[', "
       "'{', or a literal"},
      {R"({"commands":[{"use":"a"} {"use":"b"}]})",
       "get commands from api: decode response: syntax error while parsing array - unexpected '{'; expected ']'"},
      {"", "get commands from api: decode response: EOF"},
      {" \n", "get commands from api: decode response: EOF"},
      {R"({"commands":[{"use":"a"})", "get commands from api: decode response: unexpected EOF"},
      {R"({"commands":[)" + deep + "]}", "get commands from api: decode response: exceeded max depth"},
  };
  for (const auto& c : cases) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string outcome;
      {
        // The route's "body" is sent as it stands, unlike "json", so it can hold broken or
        // trailing text. dump() turns it into a quoted and escaped JSON string, which keeps the
        // scenario file itself valid.
        std::string route = R"({"path":"/commands","contentType":"application/json","body":)" +
                            nlohmann::json(c.body).dump() + "}";
        StandIn app(R"({"routes":[)" + route + "]}");
        auto got = CommandsFromAPI();
        if (got.ok()) {
          for (const auto& command : got.value()) outcome += (outcome.empty() ? "" : "|") + command->Use;
        } else {
          outcome = got.err().Message();
        }
      }
      bool ok = outcome == c.outcome;
      // Cut to 80 characters because the deep body is about 2000 brackets long.
      if (!ok) fprintf(stderr, "%s: %s\n", c.body.substr(0, 80).c_str(), outcome.c_str());
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.body.substr(0, 80);
  }
}

TEST(CommandsFromAPI, TheRequestLogsItsHandler) {
  StandIn app;
  ASSERT_TRUE(app.Ready());
  app.Serve("a.json", R"({"use":"a"})");
  io::StringWriter logs;
  log::SetOutput(&logs);
  log::SetLevel(log::Level::Trace);
  auto got = CommandsFromAPI();
  // Logging is detached before the first assertion: a failing ASSERT returns at once, and the
  // logger would be left pointing at the destroyed writer.
  log::SetOutput(nullptr);
  ASSERT_TRUE(got.ok()) << got.err().Message();
  const std::string text = logs.str();
  const std::string line = "level=trace msg=\"using json response handler\"";
  const std::size_t handler = text.find(line);
  ASSERT_NE(handler, std::string::npos) << text;
  // The search resumes behind the first match, so a second line would be found.
  EXPECT_EQ(text.find(line, handler + line.size()), std::string::npos) << "once per request";
  EXPECT_LT(handler, text.find("[REQUEST] GET")) << "made before the request is sent";
}

TEST(CommandsFromAPI, MisbehavingApplication) {
  struct Case {
    std::string route;
    std::string error;
  } cases[] = {
      {R"({"path":"/commands","body":"{\"commands\":[]}","contentType":"text/plain"})",
       "get commands from api: unsupported content type: text/plain"},
      {R"({"path":"/commands","status":500,"json":{"commands":[]}})", "get commands from api: http status not ok: 500"},
      // The first value read, the rest of the body is not looked at: the status decides.
      {R"({"path":"/commands","status":500,"contentType":"application/json","body":"{\"commands\":[]} <html>"})",
       "get commands from api: http status not ok: 500"},
      {R"({"path":"/commands","body":"{\"commands\":[","contentType":"application/json"})",
       "get commands from api: decode response: "},
  };
  for (const auto& c : cases) {
    pid_t pid = fork();
    if (pid == 0) {
      bool ok = false;
      {
        StandIn app(R"({"routes":[)" + c.route + "]}");
        auto got = CommandsFromAPI();
        // Only the start is compared, so the truncated body's case does not pin the parser's own
        // wording.
        ok = !got.ok() && got.err().Message().rfind(c.error, 0) == 0;
        if (!ok) fprintf(stderr, "%s: %s\n", c.route.c_str(), errors::Text(got.err()).c_str());
      }
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.route;
  }
}

TEST(CommandsFromAPI, NobodyListening) {
  setenv("KIVO_CLI_API_SOCKET", "unix:///nonexistent/kivo-test.sock", 1);
  auto got = CommandsFromAPI();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err().Message().rfind("get commands from api: ", 0), 0u) << got.err().Message();
}

}  // namespace
}  // namespace kivo::plugin
