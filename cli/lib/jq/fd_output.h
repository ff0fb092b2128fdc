// A buffered writer on a file descriptor that the caller owns.
#pragma once

#include <string>
#include <string_view>

namespace kivo::jq {

class FdOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;
  ~FdOutput() { Flush(); }

  void Write(std::string_view data) {
    buffer_.append(data);
    if (buffer_.size() >= kFlushAt) Flush();
  }
  // Writes what is buffered; write failures drop the output, as nothing can be reported
  // about them on the stream that failed.
  void Flush();
  int fd() const { return fd_; }

 private:
  static constexpr std::size_t kFlushAt = 64 * 1024;
  int fd_;
  std::string buffer_;
};

}  // namespace kivo::jq
