#include "term.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

namespace kivo::term {
namespace {

TEST(Term, PipeIsDataNotTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(HasData(fds[0]));
  EXPECT_FALSE(IsTerminal(fds[0]));
  EXPECT_FALSE(IsCharDevice(fds[0]));
  EXPECT_FALSE(GetDimensions(fds[1]).ok());
  close(fds[0]);
  close(fds[1]);
}

TEST(Term, PseudoTerminalSizeAndRawModeRoundTrip) {
  int master = -1, slave = -1;
  struct winsize ws {};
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
  EXPECT_FALSE(raw.value().Restore());
  EXPECT_FALSE(raw.value().Restore());  // a second restore is harmless
  struct termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace kivo::term
