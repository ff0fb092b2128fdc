#include "quaybridge/socket_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct socket_pair {
  socket_pair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~socket_pair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  int fds[2] = {-1, -1};
};

// More parts than one write takes, and a frame many times the socket buffers: everything goes
// out in several partial writes and arrives whole and in order.
TEST(SocketIo, GatheredWriteCompletesAcrossPartialWritesAndManyParts) {
  socket_pair pair;
  std::vector<unsigned char> large(65536);
  for (size_t i = 0; i < large.size(); i++) large[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> small(3000);
  for (size_t i = 0; i < small.size(); i++) small[i] = static_cast<unsigned char>(i * 13 + 1);
  std::vector<struct iovec> parts;
  std::vector<unsigned char> expected;
  for (size_t i = 0; i < small.size(); i++) {
    parts.push_back({&small[i], 1});
    expected.push_back(small[i]);
  }
  parts.push_back({large.data(), large.size()});
  expected.insert(expected.end(), large.begin(), large.end());
  std::vector<unsigned char> received(expected.size());
  bool complete = false;
  std::thread reader([&] {
    // Small reads, so that the writer meets a full buffer again and again.
    size_t done = 0;
    while (done < received.size()) {
      ssize_t n = read(pair.fds[1], received.data() + done, std::min<size_t>(1000, received.size() - done));
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
    complete = true;
  });
  EXPECT_TRUE(write_gathered(pair.fds[0], parts.data(), parts.size()));
  reader.join();
  ASSERT_TRUE(complete);
  EXPECT_EQ(received, expected);
}

TEST(SocketIo, FrameBufferedTellsAWholeFrameFromAPartOfOne) {
  unsigned char storage[16] = {0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 2, 'd'};
  stream_buffer stream = {-1, storage, sizeof storage};
  stream.end = 3;
  EXPECT_FALSE(frame_buffered(stream)) << "part of a header";
  stream.end = 6;
  EXPECT_FALSE(frame_buffered(stream)) << "part of a frame";
  stream.end = 7;
  EXPECT_TRUE(frame_buffered(stream));
  stream.start = 7;
  stream.end = 12;
  EXPECT_FALSE(frame_buffered(stream));
}

// Frames that arrive together are taken from one buffer; one that reaches past its end is
// moved to the front so that it lies in one piece.
TEST(SocketIo, BufferedStreamKeepsFramesWholeAcrossRefills) {
  socket_pair pair;
  const unsigned char sent[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  ASSERT_EQ(write(pair.fds[0], sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
  unsigned char storage[10];
  stream_buffer stream = {pair.fds[1], storage, sizeof storage};
  ASSERT_EQ(fill(stream, 4), READ_DONE);
  EXPECT_EQ(stream.end, 10u) << "read ahead as far as the buffer goes";
  EXPECT_EQ(stream.bytes[stream.start], 1);
  stream.start += 4;
  ASSERT_EQ(fill(stream, 4), READ_DONE);
  EXPECT_EQ(stream.bytes[stream.start], 5) << "taken from what was read before";
  stream.start += 4;
  ASSERT_EQ(fill(stream, 6), READ_DONE);
  EXPECT_EQ(stream.start, 0u) << "moved to the front";
  EXPECT_TRUE(std::equal(sent + 8, sent + 14, stream.bytes));
  stream.start += 6;
  close(pair.fds[0]);
  pair.fds[0] = -1;
  EXPECT_EQ(fill(stream, 4), READ_END_OF_STREAM);
}

TEST(SocketIo, StreamEndingWithinAFrameIsTruncated) {
  socket_pair pair;
  ASSERT_EQ(write(pair.fds[0], "ab", 2), 2);
  close(pair.fds[0]);
  pair.fds[0] = -1;
  unsigned char storage[16];
  stream_buffer stream = {pair.fds[1], storage, sizeof storage};
  EXPECT_EQ(fill(stream, 4), READ_TRUNCATED);
}

TEST(SocketIo, WriteToAGonePeerFailsWithoutSigpipe) {
  socket_pair pair;
  close(pair.fds[1]);
  pair.fds[1] = -1;
  unsigned char frame[5] = {0, 0, 0, 1, 0};
  struct iovec part = {frame, sizeof frame};
  // SIGPIPE keeps its default action here: a raised signal would end the test program.
  EXPECT_FALSE(write_gathered(pair.fds[0], &part, 1));
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
