// Whole-frame reads and writes on stream sockets.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

enum read_result { READ_DONE, READ_END_OF_STREAM, READ_TRUNCATED, READ_FAILED };

// Reads a stream through one buffer, so that frames that arrive together cost one read.
struct stream_buffer {
  int fd;
  unsigned char *bytes;  // capacity bytes, owned by the caller
  size_t capacity;
  size_t start = 0;  // first byte not yet taken
  size_t end = 0;    // one past the last byte read
};

// Makes at least size bytes from start on available (size at most capacity), reading as much
// as the stream offers. READ_END_OF_STREAM: the stream ended with nothing buffered;
// READ_TRUNCATED: it ended with fewer than size bytes; READ_FAILED: errno tells why.
read_result fill(stream_buffer &stream, size_t size);

// Writes all the parts, as few gathered writes as it takes, without raising SIGPIPE. Parts
// that a write covered in full may be changed. False, with errno set, when a write fails.
bool write_gathered(int fd, struct iovec *parts, size_t count);

// True when the buffer holds a whole frame (header and all its bytes), so that taking it
// needs no read.
bool frame_buffered(const stream_buffer &stream);
