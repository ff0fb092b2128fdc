/*
 * Writes out the buffer, going on after partial writes and interruptions; a write that returns 0
 * counts as EIO, which ends the loop.
 */
#include "lib/jq/fd_output.h"

#include <cerrno>

#include <unistd.h>

namespace kivo::jq {

void FdOutput::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (failure_ == 0) failure_ = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

}  // namespace kivo::jq
