/*
 * Buffers the reading side of a stream and finishes gathered writes on the other. fill adds to the
 * unread bytes between start and end, the caller takes bytes by advancing start, and
 * frame_buffered inspects the same range without reading. write_gathered shares none of that state
 * and works through the caller's array of parts.
 */
#include "quaybridge/socket_io.h"

#include <arpa/inet.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

read_result fill(stream_buffer &stream, size_t size) {
  if (stream.start + size > stream.capacity) {
    // Move what is left to the front, so that the frame lies in one piece.
    memmove(stream.bytes, stream.bytes + stream.start, stream.end - stream.start);
    stream.end -= stream.start;
    stream.start = 0;
  }
  while (stream.end - stream.start < size) {
    // With size at most capacity there is room for at least one byte here; a read of zero bytes
    // would look like the end of the stream.
    ssize_t n = read(stream.fd, stream.bytes + stream.end, stream.capacity - stream.end);
    if (n < 0) {
      if (errno == EINTR) continue;
      return READ_FAILED;
    }
    if (n == 0) return stream.end == stream.start ? READ_END_OF_STREAM : READ_TRUNCATED;
    stream.end += static_cast<size_t>(n);
  }
  return READ_DONE;
}

bool write_gathered(int fd, struct iovec *parts, size_t count) {
  while (count > 0) {
    struct msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = std::min<size_t>(count, IOV_MAX);
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Skip what went out; a part that went out in part is shortened to its rest.
    auto done = static_cast<size_t>(n);
    // With parts of 4 and 100 bytes and 50 written, the first is skipped and the second resumes at
    // byte 46.
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      parts++;
      count--;
    }
    if (count > 0) {
      parts->iov_base = static_cast<unsigned char *>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return true;
}

bool frame_buffered(const stream_buffer &stream) {
  const size_t held = stream.end - stream.start;
  if (held < 4) return false;
  uint32_t announced;
  memcpy(&announced, stream.bytes + stream.start, sizeof announced);
  return held - 4 >= ntohl(announced);
}
