// The quaybridge frame reader, fed through a socket pair by a writer thread in chunks:
// it takes exactly the frames the bytes hold, whole and in order, and ends the way the
// bytes end (between frames, inside one, or at a frame that is too long), however the
// bytes arrive and however small the buffer.
//
// Input: the largest frame byte, the buffer size byte, the chunk size byte, then the stream.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "quaybridge/socket_io.h"

namespace {

enum class End { BetweenFrames, Truncated, TooLong };

struct Reading {
  std::vector<std::string> frames;
  End end = End::BetweenFrames;
};

std::size_t Announced(const unsigned char* header) {
  std::uint32_t size;
  std::memcpy(&size, header, sizeof size);
  return ntohl(size);
}

// What the bytes hold, read straight from memory.
Reading Expected(std::string_view bytes, std::size_t largest) {
  Reading r;
  while (!bytes.empty()) {
    if (bytes.size() < 4) {
      r.end = End::Truncated;
      return r;
    }
    const std::size_t size = Announced(reinterpret_cast<const unsigned char*>(bytes.data()));
    if (size > largest) {
      r.end = End::TooLong;
      return r;
    }
    if (bytes.size() - 4 < size) {
      r.end = End::Truncated;
      return r;
    }
    r.frames.emplace_back(bytes.substr(4, size));
    bytes.remove_prefix(4 + size);
  }
  return r;
}

// What the reader takes from the socket, the way the switch serves a client.
Reading Read(int fd, std::size_t largest, std::size_t capacity) {
  std::vector<unsigned char> storage(capacity);
  stream_buffer stream = {fd, storage.data(), capacity};
  Reading r;
  for (;;) {
    const read_result header = fill(stream, 4);
    FUZZ_CHECK(header != READ_FAILED, std::string("reading a header failed: ") + std::strerror(errno));
    if (header == READ_END_OF_STREAM) return r;
    if (header == READ_TRUNCATED) {
      r.end = End::Truncated;
      return r;
    }
    FUZZ_CHECK(stream.start + 4 <= stream.end && stream.end <= capacity, "a header outside the buffer");
    const std::size_t size = Announced(stream.bytes + stream.start);
    if (size > largest) {
      r.end = End::TooLong;
      return r;
    }
    const read_result frame = fill(stream, 4 + size);
    FUZZ_CHECK(frame != READ_FAILED, std::string("reading a frame failed: ") + std::strerror(errno));
    if (frame != READ_DONE) {
      r.end = End::Truncated;
      return r;
    }
    FUZZ_CHECK(stream.start + 4 + size <= stream.end && stream.end <= capacity, "a frame outside the buffer");
    FUZZ_CHECK(Announced(stream.bytes + stream.start) == size, "the header moved under the frame");
    r.frames.emplace_back(reinterpret_cast<const char*>(stream.bytes + stream.start + 4), size);
    stream.start += 4 + size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t largest = data[0];
  // Between one largest frame with its header and two, as in the switch.
  const std::size_t capacity = 4 + largest + data[1] % (4 + largest + 1);
  const std::size_t chunk = 1 + data[2];
  const std::string_view bytes = AsText(data + 3, size - 3);

  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = send(fds[0], bytes.data() + at, std::min(chunk, bytes.size() - at), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the reader stopped early: the rest is not needed
      at += static_cast<std::size_t>(n);
    }
    shutdown(fds[0], SHUT_WR);
  });
  const Reading got = Read(fds[1], largest, capacity);
  close(fds[1]);  // a reader that stopped early releases a writer blocked on a full socket
  writer.join();
  close(fds[0]);

  const Reading want = Expected(bytes, largest);
  FUZZ_CHECK(got.end == want.end, "the stream ended differently");
  FUZZ_CHECK(got.frames == want.frames, "other frames were read");
  return 0;
}
