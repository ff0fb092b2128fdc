#include "quaybridge/socket_io.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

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

ssize_t write_frame(int fd, const unsigned char header[4], const unsigned char *frame, size_t size) {
  struct iovec parts[2] = {{const_cast<unsigned char *>(header), 4},
                           {const_cast<unsigned char *>(frame), size}};
  const size_t total = 4 + size;
  size_t done = 0;
  while (done < total) {
    // Skip what earlier partial writes already sent.
    struct iovec rest[2];
    int count = 0;
    size_t skip = done;
    for (const struct iovec &part : parts) {
      if (skip >= part.iov_len) {
        skip -= part.iov_len;
        continue;
      }
      rest[count++] = {static_cast<unsigned char *>(part.iov_base) + skip, part.iov_len - skip};
      skip = 0;
    }
    struct msghdr message = {};
    message.msg_iov = rest;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(total);
}
