/*
 * Runs the streams against pipes, /dev/full and in-memory strings. Tests that send a large payload
 * through a pipe put one side in a thread, because a pipe holds less than the payload and a single
 * thread would block on itself. Errors are compared by identity or by their whole message.
 */
#include "io.h"

#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace kivo::io {
namespace {

TEST(Io, StringReaderEndsWithEOF) {
  StringReader r("abc");
  char buf[2];
  std::size_t n = 0;
  EXPECT_FALSE(r.Read(buf, 2, n));
  EXPECT_EQ(std::string(buf, n), "ab");
  EXPECT_FALSE(r.Read(buf, 2, n));
  EXPECT_EQ(std::string(buf, n), "c");
  // The end comes in a read of its own, after the short read that gave "c".
  EXPECT_TRUE(errors::Is(r.Read(buf, 2, n), EOF_));
  EXPECT_EQ(n, 0u);
}

TEST(Io, CopyThroughAPipeKeepsEveryByte) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string payload(100000, '\0');
  // As 7 is odd, the bytes run through all 256 values, zero included, so the path must not treat
  // them as text.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  FdWriter w(fds[1]);
  std::thread writer([&] {
    EXPECT_FALSE(w.Write(payload));
    // Closing the write end gives the reader its end of stream; without it Copy would wait for
    // ever.
    close(fds[1]);
  });
  FdReader r(fds[0]);
  StringWriter sink;
  EXPECT_FALSE(Copy(sink, r));
  writer.join();
  close(fds[0]);
  EXPECT_EQ(sink.str(), payload);
}

TEST(Io, ReadAllWithALimitTakesUpToItAndRefusesMore) {
  struct Case {
    std::size_t length, limit;
    bool fits;
  } cases[] = {{0, 0, true}, {1, 0, false}, {10, 10, true}, {11, 10, false}, {100000, 99999, false},
               {100000, 100000, true}};
  // 100000 bytes take four reads of 32 KiB, so the limit is also tested while it runs down over
  // several reads.
  for (const auto& c : cases) {
    StringReader r(std::string(c.length, 'x'));
    auto all = ReadAll(r, c.limit);
    EXPECT_EQ(all.ok(), c.fits) << c.length << " / " << c.limit;
    if (all.ok()) {
      EXPECT_EQ(all.value().size(), c.length);
    } else {
      EXPECT_TRUE(errors::Is(all.err(), ErrTooLarge));
    }
  }
  EXPECT_EQ(TooLarge(kMaxInMemory).Message(), "too large to keep in memory: more than 64 MiB");
  EXPECT_EQ(TooLarge(1000).Message(), "too large to keep in memory: more than 1000 bytes");
}

TEST(Io, WriteToClosedDescriptorFails) {
  FdWriter w(-1);
  EXPECT_TRUE(w.Write("x"));
}

// The first failed write is kept for whoever looks later, under the stream's name; writes
// that succeed afterwards do not hide it.
TEST(Io, FdWriterKeepsItsFirstFailure) {
  // Writing data to /dev/full fails with ENOSPC, so no disk has to be filled.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {{"/dev/stdout", "write /dev/stdout: no space left on device"},
               {"", "write fd " + std::to_string(full) + ": no space left on device"}};
  for (const auto& c : cases) {
    FdWriter w(full, c.name);
    EXPECT_FALSE(w.Failure());
    // Empty data never enters the write loop, so the descriptor is not touched.
    EXPECT_FALSE(w.Write(""));
    EXPECT_FALSE(w.Failure()) << "nothing written, nothing failed";
    errors::Error first = w.Write("x");
    EXPECT_EQ(first.Message(), c.message);
    EXPECT_TRUE(w.Write("y"));
    // Equality compares nodes: the write of "y" made another error with the same text, so this
    // shows that the first one was kept.
    EXPECT_EQ(w.Failure(), first);
  }
  close(full);
}

// A global, because OnReaderGone takes a plain function pointer and a lambda with captures does
// not convert to one.
int readerGoneCalls = 0;

// A write into a pipe that nobody reads any more reaches the handler, then fails.
TEST(Io, FdWriterHandsAGoneReaderToItsHandler) {
  // Under the default action SIGPIPE would end the test process before write could return EPIPE.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  FdWriter w(fds[1], "/dev/stdout");
  readerGoneCalls = 0;
  w.OnReaderGone([] { ++readerGoneCalls; });
  EXPECT_EQ(w.Write("x").Message(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(readerGoneCalls, 1);
  FdWriter full(fds[1]);
  EXPECT_TRUE(full.Write("x"));
  EXPECT_EQ(readerGoneCalls, 1) << "only the writer that asked for it";
  close(fds[1]);
  std::signal(SIGPIPE, previous);
}

// A stream made non-blocking by whoever shares it still gets every byte, as a blocking one.
TEST(Io, FdWriterWaitsOnANonBlockingStream) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  // 1 MiB is more than a pipe holds by default, so the writer can find it full and has to wait in
  // poll.
  std::string payload(1 << 20, 'k');
  StringWriter sink;
  std::thread reader([&] {
    FdReader r(fds[0]);
    EXPECT_FALSE(Copy(sink, r));
  });
  FdWriter w(fds[1]);
  EXPECT_FALSE(w.Write(payload));
  EXPECT_FALSE(w.Failure());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(sink.str(), payload);
}

}  // namespace
}  // namespace kivo::io
