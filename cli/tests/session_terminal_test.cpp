// Remote commands run from a real pseudo-terminal whose master side the test holds.
#include <gtest/gtest.h>
#include <termios.h>

#include "session_standin.h"
#include "terminal_kivo.h"

namespace {

using nlohmann::json;
using session_test::StandIn;
using session_test::TerminalKivo;

// Only "rawkeys" asks for raw input; the other two leave the local terminal in line mode, which
// the Ctrl-C tests with "line" depend on.
json descriptors() {
  return json::array({
      {{"use", "size"}},
      {{"use", "rawkeys"}, {"rawSTDIN", true}},
      {{"use", "line"}},
  });
}

// Each program prints MARK once it is ready to be tested. "rawkeys" first puts its own terminal in
// raw mode, or the remote side would turn byte 03 into an interrupt; head then ends after one
// byte. "size" loops until stty no longer reports "30 100", rows first.
json scenario() {
  return {{"session",
           {{"commands",
             {{"size",
               {{"program", "/bin/sh"},
                {"args",
                 {"-c", "stty size; echo MARK; while [ \"$(stty size)\" = \"30 100\" ]; do sleep 0.05; done; "
                        "echo now $(stty size)"}}}},
              {"rawkeys",
               {{"program", "/bin/sh"},
                {"args", {"-c", "stty raw -echo; echo MARK; head -c 1 | od -An -tx1"}}}},
              {"line", {{"program", "/bin/sh"}, {"args", {"-c", "echo MARK; read x; echo got $x"}}}}}}}}};
}

class Terminal : public ::testing::Test {
 protected:
  Terminal() : app(descriptors(), scenario()) {}
  StandIn app;
};

TEST_F(Terminal, SizeInTheStartMessageAndResizeReachesTheProgram) {
  TerminalKivo k(app, {"size"});
  ASSERT_TRUE(k.WaitFor("MARK")) << k.Seen() << app.Log();
  EXPECT_NE(k.Seen().find("30 100"), std::string::npos) << k.Seen();
  json start = app.LastStart();
  EXPECT_EQ(start["tty"], true);
  EXPECT_EQ(start["stdin"], true);
  EXPECT_EQ(start["width"], 100);
  EXPECT_EQ(start["height"], 30);
  // Rows come first here too. The program sees the change at its next check, at most about 0.05
  // seconds after it arrives, and prints "now 40 120".
  k.Resize(40, 120);
  ASSERT_TRUE(k.WaitFor("now 40 120")) << k.Seen() << app.Log();
  EXPECT_EQ(k.Wait(), 0) << k.Seen();
}

TEST_F(Terminal, RawModeDuringTheSessionCtrlCIsAByteAndModeRestoredAfter) {
  TerminalKivo k(app, {"rawkeys"});
  ASSERT_TRUE(k.WaitFor("MARK")) << k.Seen() << app.Log();
  // With ISIG still set, the local terminal would turn Ctrl-C into SIGINT and the byte would never
  // reach the program.
  EXPECT_EQ(k.LocalModes() & (ISIG | ICANON | ECHO), 0u);
  k.Type("\x03");
  ASSERT_TRUE(k.WaitFor(" 03")) << k.Seen() << app.Log();
  EXPECT_EQ(k.Wait(), 0) << k.Seen();
  EXPECT_NE(k.LocalModes() & ICANON, 0u);
  EXPECT_NE(k.LocalModes() & ECHO, 0u);
  EXPECT_NE(k.LocalModes() & ISIG, 0u);
}

// The debug flag makes kivo print the line that shows the interrupt was handled; waiting for it
// keeps "hello" from being typed too early.
TEST_F(Terminal, FirstCtrlCIsAbsorbedAndTheSessionGoesOn) {
  TerminalKivo k(app, {"line", "--debug"});
  ASSERT_TRUE(k.WaitFor("MARK")) << k.Seen() << app.Log();
  EXPECT_NE(k.LocalModes() & ICANON, 0u);  // no raw mode without rawSTDIN
  k.Type("\x03");
  ASSERT_TRUE(k.WaitFor("interrupt signal received")) << k.Seen();
  k.Type("hello\n");
  ASSERT_TRUE(k.WaitFor("got hello")) << k.Seen() << app.Log();
  EXPECT_EQ(k.Wait(), 0) << k.Seen();
}

// Wait() types Ctrl-C again every 100 ms, since a single one could still be absorbed. SIGINT is 2,
// so the expected result is 130.
TEST_F(Terminal, SecondCtrlCEndsKivo) {
  TerminalKivo k(app, {"line", "--debug"});
  ASSERT_TRUE(k.WaitFor("MARK")) << k.Seen() << app.Log();
  k.Type("\x03");
  ASSERT_TRUE(k.WaitFor("interrupt signal received")) << k.Seen();
  // The interception ends just after that line; from then on Ctrl-C takes its usual effect.
  EXPECT_EQ(k.Wait([&] { k.Type("\x03"); }), 128 + SIGINT) << k.Seen();
}

}  // namespace
