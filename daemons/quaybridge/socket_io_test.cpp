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
      size_t step = std::min<size_t>(1000, received.size() - done);
      if (read_fully(pair.fds[1], received.data() + done, step) != READ_DONE) return;
      done += step;
    }
    result = READ_DONE;
  });
  EXPECT_EQ(write_frame(pair.fds[0], header, frame.data(), frame.size()), 4 + 65536);
  reader.join();
  ASSERT_EQ(result, READ_DONE);
  EXPECT_TRUE(std::equal(header, header + 4, received.begin()));
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), received.begin() + 4));
}

TEST(SocketIo, EndOfStreamBeforeAndWithinARead) {
  {
    socket_pair pair;
    close(pair.fds[0]);
    pair.fds[0] = -1;
    unsigned char buffer[4];
    EXPECT_EQ(read_fully(pair.fds[1], buffer, sizeof buffer), READ_END_OF_STREAM);
  }
  {
    socket_pair pair;
    ASSERT_EQ(write(pair.fds[0], "ab", 2), 2);
    close(pair.fds[0]);
    pair.fds[0] = -1;
    unsigned char buffer[4];
    EXPECT_EQ(read_fully(pair.fds[1], buffer, sizeof buffer), READ_TRUNCATED);
  }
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
