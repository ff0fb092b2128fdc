// The built-in commands and start-up behaviour of the real kivo binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"

namespace {

using harness::Bin;
using harness::RunOptions;

// No application listens here, and no descriptor files are picked up from the user's folder.
RunOptions Isolated(const harness::TempDir& dir) {
  // The socket path lies in the test's own folder and nothing creates it, so connecting fails at
  // once. The folder must outlive the runs that use these options.
  RunOptions o;
  o.env["KIVO_CLI_API_SOCKET"] = "unix://" + (dir.path() / "absent.sock").string();
  o.env["KIVO_CLI_PLUGIN_ROOT"] = (dir.path() / "plugins").string();
  // Settings from the caller's shell would add log lines to standard error, which some tests
  // compare as a whole.
  o.unset = {"KIVO_CLI_DEBUG", "KIVO_CLI_TRACE"};
  return o;
}

TEST(Builtins, NoArgumentsPrintsRootHelp) {
  harness::TempDir dir;
  auto r = harness::Run({Bin("kivo")}, Isolated(dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Kivo CLI\n\nUsage:\n")) << r.out;
  EXPECT_NE(r.out.find("  kivo [command]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Use \"kivo [command] --help\" for more information about a command."), std::string::npos);
  // Help must not complain that the application is not running.
  EXPECT_EQ(r.err, "");
}

TEST(Builtins, VersionPrintsExactlyTwoLines) {
  harness::TempDir dir;
  auto r = harness::Run({Bin("kivo"), "version"}, Isolated(dir));
  EXPECT_EQ(r.status, 0);
  // Compared byte for byte, so the version and the commit here have to follow those of the build.
  EXPECT_EQ(r.out, "version: v0.13.0\ncommit: dfd127a\n");
}

TEST(Builtins, UnknownCommandSaysTheApplicationIsNotRunning) {
  harness::TempDir dir;
  auto r = harness::Run({Bin("kivo"), "nope"}, Isolated(dir));
  EXPECT_EQ(r.status, 1);
  // Suggestions may stand between the error line and the hint ("open" is close to "nope").
  EXPECT_TRUE(r.err.starts_with("Error: unknown command \"nope\" for \"kivo\"\n")) << r.err;
  EXPECT_TRUE(r.err.ends_with("Run 'kivo --help' for usage.\n"
                              "The command may belong to a Kivo extension, but Kivo is not running\n"))
      << r.err;
}

TEST(Builtins, UnusableEndpointSettingAlsoSaysNotRunning) {
  harness::TempDir dir;
  auto o = Isolated(dir);
  // A scheme kivo cannot connect to must lead to the same hint as a socket where nobody listens,
  // not to a message of its own.
  o.env["KIVO_CLI_API_SOCKET"] = "ftp://nowhere";
  auto r = harness::Run({Bin("kivo"), "nope"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The command may belong to a Kivo extension, but Kivo is not running"), std::string::npos);
}

TEST(Builtins, MistypedCommandIsSuggested) {
  harness::TempDir dir;
  auto r = harness::Run({Bin("kivo"), "verson"}, Isolated(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Did you mean this?\n\tversion\n"), std::string::npos) << r.err;
}

TEST(Builtins, EnvPrintsOneVariableOrNothing) {
  harness::TempDir dir;
  auto o = Isolated(dir);
  o.env["KIVO_TEST_EMPTY"] = "";
  // The space and the second "=" check that the value is printed whole and not cut or split.
  o.env["KIVO_TEST_SET"] = "a b=c";
  o.unset.push_back("KIVO_TEST_UNSET");
  struct Case {
    const char* name;
    // A variable set to nothing prints a bare newline and an unset one prints no output at all;
    // that is the only difference, as both exit with 0.
    const char* out;
  } cases[] = {{"KIVO_TEST_SET", "a b=c\n"}, {"KIVO_TEST_EMPTY", "\n"}, {"KIVO_TEST_UNSET", ""}};
  for (const auto& c : cases) {
    auto r = harness::Run({Bin("kivo"), "env", c.name}, o);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  auto all = harness::Run({Bin("kivo"), "env"}, o);
  // The newline in front ties the match to the start of a line, so the variable must not be the
  // first one printed.
  EXPECT_NE(all.out.find("\nKIVO_TEST_SET=a b=c\n"), std::string::npos);
  auto tooMany = harness::Run({Bin("kivo"), "env", "A", "B"}, o);
  EXPECT_EQ(tooMany.status, 1);
  EXPECT_NE(tooMany.err.find("Error: accepts at most 1 arg(s), received 2"), std::string::npos);
}

// A stand-in for the desktop's URL opener that records its argument and exits as told.
std::string FakeOpener(const harness::TempDir& dir, int status, const char* delay = "0") {
  // Returns the folder to put at the front of PATH, so that this xdg-open is found before a real
  // one. With status 4 and delay "1" the script sleeps a second, writes its argument to the file
  // "opened" and exits with 4.
  auto bin = dir.path() / "bin";
  auto script = dir.Write("bin/xdg-open", "#!/bin/sh\nsleep " + std::string(delay) + "\necho \"$1\" > \"" +
                                              (dir.path() / "opened").string() + "\"\nexit " +
                                              std::to_string(status) + "\n");
  // Without the execute permission the script could not be started as a command.
  chmod(script.c_str(), 0755);
  return bin.string();
}

TEST(Builtins, OpenWaitsForTheOpenerAndReportsItsFailure) {
  harness::TempDir dir;
  auto o = Isolated(dir);
  // The system folders stay in PATH because the script itself calls sleep.
  o.env["PATH"] = FakeOpener(dir, 0) + ":/usr/bin:/bin";
  auto ok = harness::Run({Bin("kivo"), "open"}, o);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(harness::Run({"/bin/cat", (dir.path() / "opened").string()}).out, "kivo://app\n");

  // A folder of its own keeps the second script and its record apart from the first.
  harness::TempDir failing;
  auto f = Isolated(failing);
  f.env["PATH"] = FakeOpener(failing, 4) + ":/usr/bin:/bin";
  auto bad = harness::Run({Bin("kivo"), "open"}, f);
  EXPECT_EQ(bad.status, 1);
  // The opener's exit status can only be in the message if kivo waited for it to end.
  EXPECT_NE(bad.err.find("Error: failed to open kivo: exit status 4"), std::string::npos) << bad.err;
}

// The system's texts in messages are lower case like the rest of the message.
TEST(Builtins, OpenerEndedBySignalIsReportedInLowerCase) {
  harness::TempDir dir;
  auto o = Isolated(dir);
  // $$ is the script's own process id, so it ends by the signal and leaves no exit status to
  // report.
  auto script = dir.Write("bin/xdg-open", "#!/bin/sh\nkill -TERM $$\n");
  chmod(script.c_str(), 0755);
  o.env["PATH"] = (dir.path() / "bin").string() + ":/usr/bin:/bin";
  auto r = harness::Run({Bin("kivo"), "open"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: failed to open kivo: signal: terminated\n"), std::string::npos) << r.err;
}

TEST(Builtins, OpenNoWaitReturnsBeforeTheOpenerEnds) {
  harness::TempDir dir;
  auto o = Isolated(dir);
  // An opener that fails after a while: with --no-wait kivo has returned before it ends, so
  // its failure is not reported. (The harness still waits for it, as it holds the pipes.)
  o.env["PATH"] = FakeOpener(dir, 4, "1") + ":/usr/bin:/bin";
  auto r = harness::Run({Bin("kivo"), "open", "-w"}, o);
  // The opener exits with 4, which without -w would make this 1, as in
  // OpenWaitsForTheOpenerAndReportsItsFailure.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "opened"));  // it was started
}

TEST(Builtins, OpenWithoutOpenerFails) {
  harness::TempDir dir;
  auto o = Isolated(dir);
  // The only folder in PATH is one that was never created, so no opener can be found. The reason
  // after the colon is left open below.
  o.env["PATH"] = (dir.path() / "empty").string();
  auto r = harness::Run({Bin("kivo"), "open"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: failed to open kivo: "), std::string::npos) << r.err;
}

TEST(Builtins, CompletionArgumentRules) {
  harness::TempDir dir;
  auto sh = harness::Run({Bin("kivo"), "completion", "sh"}, Isolated(dir));
  EXPECT_EQ(sh.status, 1);
  EXPECT_NE(sh.err.find("Error: invalid argument \"sh\" for \"kivo completion\""), std::string::npos) << sh.err;
  // The refusal must leave standard output free of script text, since users redirect it into a
  // file.
  EXPECT_EQ(sh.out.find("#"), std::string::npos);  // no script written
  auto none = harness::Run({Bin("kivo"), "completion"}, Isolated(dir));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("Error: accepts 1 arg(s), received 0"), std::string::npos) << none.err;
  auto help = harness::Run({Bin("kivo"), "completion", "--help"}, Isolated(dir));
  EXPECT_TRUE(help.out.starts_with("To load completions:")) << help.out;
  EXPECT_NE(help.out.find("kivo completion fish > ~/.config/fish/completions/kivo.fish"), std::string::npos);
  EXPECT_NE(help.out.find("Usage:\n  kivo completion\n"), std::string::npos) << help.out;
}

TEST(Builtins, DebugFalseOverridesTheEnvironment) {
  harness::TempDir dir;
  auto o = Isolated(dir);
  // Isolated() also lists this variable in unset, so the test needs the harness to apply env after
  // unset.
  o.env["KIVO_CLI_DEBUG"] = "true";
  auto on = harness::Run({Bin("kivo"), "version"}, o);
  // Shows first that the variable works; without that, the check on the second run would pass even
  // if the flag did nothing.
  EXPECT_NE(on.err.find("level=debug"), std::string::npos) << on.err;
  auto off = harness::Run({Bin("kivo"), "--debug=false", "version"}, o);
  EXPECT_EQ(off.err.find("level=debug"), std::string::npos) << off.err;
}

// kivo jq reports output it could not write as jq does, also when kivo itself put /dev/null
// on a standard output that the caller had closed.
TEST(Builtins, JqReportsFailedWrites) {
  harness::TempDir dir;
  dir.Write("f.json", "{\"a\":1}");
  // /dev/full refuses every write for lack of space. With >&- the shell closes standard output; a
  // write to the /dev/null put in its place would succeed, so kivo has to report the closed
  // descriptor all the same.
  struct Case {
    const char* redirect;
    const char* err;
  } cases[] = {
      {">/dev/full", "Error: writing output failed: No space left on device\n"},
      {">&-", "Error: writing output failed: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    auto o = Isolated(dir);
    // The script names f.json without a folder, so kivo must run where the file was written.
    o.cwd = dir.path().string();
    auto r = harness::Run({"/bin/bash", "-c", "exec \"$0\" jq . f.json " + std::string(c.redirect), Bin("kivo")}, o);
    // Failed output gives status 2, not the 1 of the other failures in these tests.
    EXPECT_EQ(r.status, 2) << c.redirect;
    EXPECT_EQ(r.err, c.err) << c.redirect;
  }
}

}  // namespace
