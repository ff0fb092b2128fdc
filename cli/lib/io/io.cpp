/*
 * Moves bytes through descriptors and strings, and holds the loops that drain a reader. Read gives
 * its count in n and the end as EOF_, which ReadAll and Copy turn into success while other errors
 * go back to the caller. FdWriter goes on until all bytes are out and keeps its first failure
 * under a mutex. ReadAll with a limit is the plain ReadAll over a LimitedReader.
 */
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace kivo::io {

const Error EOF_ = errors::New("EOF");
const Error ErrTooLarge = errors::New("too large to keep in memory");

Error TooLarge(std::size_t limit) {
  // Whole mebibytes are shown as such: 64 << 20 gives "64 MiB", while 1000 gives "1000 bytes".
  if (limit % (1 << 20) == 0) return errors::WithText(ErrTooLarge, "more than " + std::to_string(limit >> 20) + " MiB");
  return errors::WithText(ErrTooLarge, "more than " + std::to_string(limit) + " bytes");
}

static Error SysError(const char* op, int fd, int err) {
  return errors::New(std::string(op) + " fd " + std::to_string(fd) + ": " + errors::SystemText(err));
}

Error FdReader::Read(char* buf, std::size_t size, std::size_t& n) {
  n = 0;
  // A read of zero bytes would return 0, which below means the end of the stream.
  if (size == 0) return {};
  for (;;) {
    ssize_t got = ::read(fd_, buf, size);
    if (got > 0) {
      n = static_cast<std::size_t>(got);
      return {};
    }
    if (got == 0) return EOF_;
    if (errno == EINTR) continue;
    return SysError("read", fd_, errno);
  }
}

FdWriter::FdWriter(int fd, std::string name)
    : fd_(fd), name_(name.empty() ? "fd " + std::to_string(fd) : std::move(name)) {}

Error FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::write(fd_, data.data(), data.size());
    if (put >= 0) {
      // write may take only part of the data; the rest stays in the view for the next round.
      data.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A stream that its owner made non-blocking: wait as a blocking write would.
      pollfd ready{fd_, POLLOUT, 0};
      // poll also returns when the stream is broken, and the next write then gives the actual
      // error.
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return fail(errno);
  }
  return {};
}

Error FdWriter::fail(int err) {
  if (err == EPIPE) {
    // Called before mu_ is taken, so a handler that asks for Failure() does not deadlock; this
    // failure is not recorded yet at that point.
    if (auto readerGone = readerGone_.load()) readerGone();
  }
  Error failed = errors::New("write " + name_ + ": " + errors::SystemText(err));
  std::lock_guard<std::mutex> lock(mu_);
  if (!failure_) failure_ = failed;
  return failed;
}

Error FdWriter::Failure() const {
  std::lock_guard<std::mutex> lock(mu_);
  return failure_;
}

Error StringReader::Read(char* buf, std::size_t size, std::size_t& n) {
  n = 0;
  if (size == 0) return {};
  if (pos_ >= text_.size()) return EOF_;
  n = std::min(size, text_.size() - pos_);
  std::memcpy(buf, text_.data() + pos_, n);
  pos_ += n;
  return {};
}

Error StringWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  text_.append(data);
  return {};
}

std::string StringWriter::str() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

void StringWriter::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  text_.clear();
}

Error LimitedReader::Read(char* buf, std::size_t size, std::size_t& n) {
  n = 0;
  if (size == 0) return {};
  // One byte past the limit is asked for, so that a source ending right at it is no failure.
  Error err = source_.Read(buf, std::min(size, left_ + 1), n);
  // With 4 bytes left, up to 5 are asked for. Getting 5 is too much, and n is reset so that none
  // of them is used; getting 4 brings left_ to 0, and the next read asks for one byte to tell the
  // end from an excess.
  if (n > left_) {
    n = 0;
    return TooLarge(limit_);
  }
  left_ -= n;
  return err;
}

errors::Result<std::string> ReadAll(Reader& r, std::size_t limit) {
  LimitedReader limited(r, limit);
  return ReadAll(limited);
}

errors::Result<std::string> ReadAll(Reader& r) {
  std::string out;
  char buf[32 * 1024];
  for (;;) {
    std::size_t n = 0;
    Error err = r.Read(buf, sizeof buf, n);
    // Appended before err is looked at, so bytes that arrive together with an error or the end are
    // kept.
    out.append(buf, n);
    if (errors::Is(err, EOF_)) return out;
    if (err) return err;
  }
}

Error Copy(Writer& w, Reader& r) {
  char buf[32 * 1024];
  for (;;) {
    std::size_t n = 0;
    Error err = r.Read(buf, sizeof buf, n);
    if (n > 0) {
      if (Error werr = w.Write(std::string_view(buf, n))) return werr;
    }
    if (errors::Is(err, EOF_)) return {};
    if (err) return err;
  }
}

FdReader& Stdin() {
  static FdReader in(STDIN_FILENO);
  return in;
}
FdWriter& Stdout() {
  static FdWriter out(STDOUT_FILENO, "/dev/stdout");
  return out;
}
FdWriter& Stderr() {
  static FdWriter err(STDERR_FILENO, "/dev/stderr");
  return err;
}

}  // namespace kivo::io
