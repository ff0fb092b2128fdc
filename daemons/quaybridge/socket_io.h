// Whole-frame reads and writes on stream sockets.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum read_result { READ_DONE, READ_END_OF_STREAM, READ_TRUNCATED, READ_FAILED };

// Reads exactly size bytes. READ_END_OF_STREAM: the stream ended before the first byte;
// READ_TRUNCATED: it ended after some; READ_FAILED: errno tells why.
read_result read_fully(int fd, void *buffer, size_t size);

// Writes the 4-byte header and size frame bytes in gathered writes until all are out, without
// raising SIGPIPE. Returns the number of bytes written (4 + size), or -1 with errno set.
ssize_t write_frame(int fd, const unsigned char header[4], const unsigned char *frame, size_t size);
