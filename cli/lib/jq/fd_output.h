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
  // Writes what is buffered. A failed write drops the output; the first failure's error
  // number is kept for the caller to report.
  void Flush();
  int fd() const { return fd_; }
  // The error number of the first failed write, 0 when every write succeeded.
  int failure() const { return failure_; }

 private:
  static constexpr std::size_t kFlushAt = 64 * 1024;
  int fd_;
  int failure_ = 0;
  std::string buffer_;
};

}  // namespace kivo::jq
