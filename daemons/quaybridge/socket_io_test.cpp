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

// A frame many times the socket buffers goes out in several partial writes and arrives whole.
TEST(SocketIo, LargeFrameCompletesAcrossPartialWrites) {
  socket_pair pair;
  std::vector<unsigned char> frame(65536);
  for (size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<unsigned char>(i * 7);
  const unsigned char header[4] = {0x00, 0x01, 0x00, 0x00};
  std::vector<unsigned char> received(4 + frame.size());
  read_result result = READ_FAILED;
  std::thread reader([&] {
    // Small reads, so that the writer meets a full buffer again and again.
    size_t done = 0;
    while (done < received.size()) {
      ssize_t n = read(pair.fds[1], received.data() + done, std::min<size_t>(1000, received.size() - done));
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
    result = READ_DONE;
  });
  EXPECT_EQ(write_frame(pair.fds[0], header, frame.data(), frame.size()), 4 + 65536);
  reader.join();
  ASSERT_EQ(result, READ_DONE);
  EXPECT_TRUE(std::equal(header, header + 4, received.begin()));
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), received.begin() + 4));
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
  const unsigned char header[4] = {0, 0, 0, 1};
  const unsigned char byte = 0;
  // SIGPIPE keeps its default action here: a raised signal would end the test program.
  EXPECT_EQ(write_frame(pair.fds[0], header, &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
