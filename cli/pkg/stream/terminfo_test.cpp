/*
 * Exercises the console operations on real descriptors: a pseudo-terminal, a pipe, a temporary
 * file and /dev/null, as well as in-memory streams that have none. The terminal cases read the
 * settings back with tcgetattr and do not rely on what the calls report about themselves.
 */
#include "pkg/stream/terminfo.h"
#include "pkg/stream/types.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace kivo::stream {
namespace {

// Opens a fresh pseudo-terminal pair for each test. The slave end acts as the program's terminal;
// the master stays open until the test is over.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unusual size of 132 by 43 cannot be mistaken for the common default of 80 by 24.
    struct winsize ws {};
    ws.ws_col = 132;
    ws.ws_row = 43;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(Pty, TerminalWithSizeAndNoPipedData) {
  io::FdReader in(slave_);
  io::FdWriter out(slave_);
  EXPECT_TRUE(IsTerminal(in));
  EXPECT_TRUE(IsTerminal(out));
  EXPECT_FALSE(HasData(in));
  auto dims = GetDimensions(in);
  ASSERT_TRUE(dims.ok()) << dims.err().Message();
  EXPECT_EQ(dims.value().Width, 132);
  EXPECT_EQ(dims.value().Height, 43);
}

TEST_F(Pty, RawModeClearsSignalsLineInputAndEchoAndRestoresTwice) {
  struct termios before;
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  io::FdReader in(slave_);
  auto restore = MakeRaw(in);
  ASSERT_TRUE(restore.ok()) << restore.err().Message();
  struct termios during;
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  // Without these flags Ctrl-C arrives as a byte, input is not held until a newline, and typed
  // characters are not echoed.
  EXPECT_EQ(during.c_lflag & (ISIG | ICANON | ECHO), 0u);
  // Setting the three flags on both sides hides them from the comparison, so this checks that no
  // other local flag changed.
  EXPECT_EQ(during.c_lflag | ISIG | ICANON | ECHO, before.c_lflag | ISIG | ICANON | ECHO);
  EXPECT_EQ(during.c_iflag, before.c_iflag);
  EXPECT_EQ(during.c_oflag, before.c_oflag);
  restore.value()();
  restore.value()();
  struct termios after;
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(TermInfo, PipeHasDataAndIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  io::FdReader in(fds[0]);
  // Nothing has been written to the pipe: the answer depends on the kind of descriptor, not on
  // bytes waiting in it.
  EXPECT_TRUE(HasData(in));
  EXPECT_FALSE(IsTerminal(in));
  auto dims = GetDimensions(in);
  ASSERT_FALSE(dims.ok());
  // A match at position 0 makes this a prefix test; the system's own wording after it is left
  // open.
  EXPECT_EQ(dims.err().Message().rfind("get terminal size: ", 0), 0u) << dims.err().Message();
  auto raw = MakeRaw(in);
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.err().Message().rfind("make raw: ", 0), 0u) << raw.err().Message();
  close(fds[0]);
  close(fds[1]);
}

// A file redirected into the program is input to read, like a pipe; /dev/null is not.
TEST(TermInfo, RedirectedFileHasDataDevNullHasNot) {
  char path[] = "/tmp/terminfo-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file usable, and nothing is left behind if a check fails.
  unlink(path);
  io::FdReader in(fd);
  EXPECT_TRUE(HasData(in));
  EXPECT_FALSE(IsTerminal(in));
  close(fd);
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  io::FdReader none(devNull);
  EXPECT_FALSE(HasData(none));
  EXPECT_FALSE(IsTerminal(none));
  close(devNull);
}

TEST(TermInfo, StreamsWithoutDescriptor) {
  io::StringReader in("text");
  io::StringWriter out;
  EXPECT_FALSE(IsTerminal(in));
  EXPECT_FALSE(IsTerminal(out));
  EXPECT_FALSE(HasData(in));
  auto dims = GetDimensions(in);
  ASSERT_FALSE(dims.ok());
  EXPECT_TRUE(errors::Is(dims.err(), ErrNoFileDescriptor));
  EXPECT_TRUE(errors::Is(GetDimensions(out).err(), ErrNoFileDescriptor));
  EXPECT_TRUE(errors::Is(MakeRaw(in).err(), ErrNoFileDescriptor));
}

TEST(TermInfo, DefaultStreamsAreTheProcessStreams) {
  const StandardStreams& s = DefaultStreams();
  ASSERT_NE(s.In, nullptr);
  EXPECT_EQ(s.In->Fd(), 0);
  EXPECT_EQ(s.Out->Fd(), 1);
  EXPECT_EQ(s.ErrOut->Fd(), 2);
  // Both calls must return the same object, not equal copies.
  EXPECT_EQ(&DefaultStreams(), &s);
}

}  // namespace
}  // namespace kivo::stream
