/*
 * Exercises the descriptor checks and raw mode on real pipes, files, devices and pseudo-terminals.
 * Raw mode is tested in two ways: restored by a call in this process, and restored by the signal
 * handler in a forked child while the parent watches the same terminal.
 */
#include "term.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kivo::term {
namespace {

TEST(Term, PipeIsDataNotTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(HasData(fds[0]));
  EXPECT_FALSE(IsTerminal(fds[0]));
  EXPECT_FALSE(IsCharDevice(fds[0]));
  // A pipe has no window size, so the request fails.
  EXPECT_FALSE(GetDimensions(fds[1]).ok());
  close(fds[0]);
  close(fds[1]);
}

TEST(Term, RegularFileIsDataDevicesAreNot) {
  // Must be a writable array, since mkstemp puts the chosen name into it.
  char path[] = "/tmp/kivo-term-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // The open descriptor keeps the file usable, and nothing is left behind if a later assertion
  // ends the test.
  unlink(path);
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  EXPECT_TRUE(HasData(file));
  EXPECT_FALSE(HasData(devNull));
  EXPECT_TRUE(IsCharDevice(devNull));
  EXPECT_FALSE(HasData(-1));
  close(file);
  close(devNull);
}

// A child makes the pty raw and is then ended by a signal: the terminal must be back in its
// earlier mode, and the child must have ended by that signal.
TEST(Term, EndingSignalRestoresTheTerminalFirst) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // SIGQUIT dumps core by default; a zero limit keeps the child from leaving a core file.
      struct rlimit noCore {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      // _exit skips the exit handlers and stream buffers that the child inherited from the test
      // process.
      if (!RawMode::MakeRaw(slave).ok()) _exit(3);
      (void)!write(ready[1], "r", 1);
      // The loop keeps the child alive until a signal ends it, as pause returns after a handled
      // one.
      for (;;) pause();
    }
    // With the parent's copy closed, a child that exits early makes the read below return 0
    // instead of blocking forever.
    close(ready[1]);
    char byte = 0;
    // Waits until raw mode is on; a signal sent sooner could end the child before its handlers are
    // installed.
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << sig;
    close(ready[0]);
    struct termios during;
    // Settings belong to the terminal, not to the process, so the parent sees the child's change.
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ISIG | ICANON | ECHO), 0u) << sig;
    ASSERT_EQ(kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << sig;
    close(master);
    close(slave);
  }
}

TEST(Term, PseudoTerminalSizeAndRawModeRoundTrip) {
  int master = -1, slave = -1;
  struct winsize ws {};
  // Unequal values, so that swapped width and height would be noticed.
  ws.ws_col = 100;
  ws.ws_row = 30;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  EXPECT_TRUE(IsTerminal(slave));
  EXPECT_TRUE(IsCharDevice(slave));
  EXPECT_FALSE(HasData(slave));
  auto size = GetDimensions(slave);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size.value().width, 100);
  EXPECT_EQ(size.value().height, 30);

  struct termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  auto raw = RawMode::MakeRaw(slave);
  ASSERT_TRUE(raw.ok());
  struct termios during;
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ISIG | ICANON | ECHO), 0u);
  EXPECT_EQ(during.c_oflag, before.c_oflag);  // output processing is left alone
  struct sigaction whileRaw {};
  sigaction(SIGTERM, nullptr, &whileRaw);
  EXPECT_NE(whileRaw.sa_handler, SIG_DFL);
  EXPECT_FALSE(raw.value().Restore());
  EXPECT_FALSE(raw.value().Restore());  // a second restore is harmless
  struct sigaction restored {};
  sigaction(SIGTERM, nullptr, &restored);
  EXPECT_EQ(restored.sa_handler, SIG_DFL);  // the signal's own handling is back
  struct termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace kivo::term
