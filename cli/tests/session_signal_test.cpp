// A remote session in raw mode on a real pseudo-terminal, ended by a signal: the terminal is
// back in its earlier mode and kivo ends by that signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "session_standin.h"
#include "terminal_kivo.h"

namespace {

using nlohmann::json;
using session_test::StandIn;
using session_test::TerminalKivo;

json descriptors() { return json::array({{{"use", "stuck"}, {"rawSTDIN", true}}}); }

json scenario() {
  return {{"session",
           {{"commands", {{"stuck", {{"program", "/bin/sh"}, {"args", {"-c", "echo MARK; sleep 30"}}}}}}}}};
}

// kivo's process id: the child of this thread that runs the kivo binary.
pid_t KivoChild() {
  std::ifstream children("/proc/self/task/" + std::to_string(gettid()) + "/children");
  for (pid_t pid; children >> pid;) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "kivo") return pid;
  }
  return -1;
}

TEST(SessionSignal, EndingSignalRestoresTheTerminal) {
  struct rlimit noCore {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT's default action would write one
  StandIn app(descriptors(), scenario());
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    TerminalKivo k(app, {"stuck"});
    ASSERT_TRUE(k.WaitFor("MARK")) << k.Seen() << app.Log();
    ASSERT_EQ(k.LocalModes() & (ISIG | ICANON | ECHO), 0u) << sig;
    const pid_t kivo = KivoChild();
    ASSERT_GT(kivo, 0);
    ASSERT_EQ(kill(kivo, sig), 0);
    EXPECT_EQ(k.Wait(), 128 + sig) << k.Seen();
    EXPECT_NE(k.LocalModes() & ICANON, 0u) << sig;
    EXPECT_NE(k.LocalModes() & ECHO, 0u) << sig;
    EXPECT_NE(k.LocalModes() & ISIG, 0u) << sig;
  }
}

}  // namespace
