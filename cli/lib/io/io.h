// Byte sources and sinks that commands, the logger and child processes share.
//
// A stream may stand for an operating-system file (Fd() >= 0): then it can be handed to
// a child process as a descriptor, or asked whether it is a terminal or a pipe. Other
// streams (in-memory buffers, pipes to threads) answer -1.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/errors/errors.h"

namespace kivo::io {

using errors::Error;

// Returned by Read at the end of the stream, with zero bytes.
extern const Error EOF_;

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to size bytes into buf, setting n. At the end of the stream: n == 0 and EOF_.
  virtual Error Read(char* buf, std::size_t size, std::size_t& n) = 0;
  // The operating-system descriptor behind this stream, or -1.
  virtual int Fd() const { return -1; }
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data, or fails.
  virtual Error Write(std::string_view data) = 0;
  virtual int Fd() const { return -1; }
  // A hint that about `bytes` more are coming, so that a writer keeping what it is given
  // can make room once instead of growing step by step. Writers passing data on ignore it.
  virtual void Expect(std::size_t /*bytes*/) {}
  // The first write that failed, for writers that keep it (operating-system streams);
  // no error otherwise.
  virtual Error Failure() const { return {}; }
};

// A descriptor that the stream does not own (the process's standard streams).
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Error Read(char* buf, std::size_t size, std::size_t& n) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

// Keeps the first failed write, so that the end of a run sees what a command ignored.
class FdWriter : public Writer {
 public:
  // name is what errors call the stream ("write /dev/stdout: ..."); without one, "fd N".
  explicit FdWriter(int fd, std::string name = {});
  Error Write(std::string_view data) override;
  int Fd() const override { return fd_; }
  Error Failure() const override;
  // Runs readerGone when a write finds that the reader of the stream has gone (EPIPE, which
  // a write sees once SIGPIPE is ignored); if it returns, the write fails as any other.
  // Set before the first write.
  void OnReaderGone(void (*readerGone)()) { readerGone_ = readerGone; }

 private:
  Error fail(int err);

  int fd_;
  std::string name_;
  std::atomic<void (*)()> readerGone_{nullptr};
  mutable std::mutex mu_;  // guards failure_: several threads may write one stream
  Error failure_;
};

// Reads from a fixed text.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  Error Read(char* buf, std::size_t size, std::size_t& n) override;

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// Collects everything written, safe to write from several threads.
class StringWriter : public Writer {
 public:
  Error Write(std::string_view data) override;
  std::string str() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Writes nothing and never fails.
class Discard : public Writer {
 public:
  Error Write(std::string_view) override { return {}; }
};

// The most kivo keeps in memory of one input that it reads whole (a JSON answer, the
// command list, a capture of a command's output): far more than any real answer, and
// little enough that a peer sending without end cannot exhaust the memory. Streams that
// are passed straight on are not limited.
inline constexpr std::size_t kMaxInMemory = std::size_t{64} << 20;
// "too large to keep in memory": an input went past its limit.
extern const Error ErrTooLarge;
// ErrTooLarge with the limit ("too large to keep in memory: more than 64 MiB").
Error TooLarge(std::size_t limit);

// Hands on the bytes of another reader up to limit; once more would come, fails with
// TooLarge(limit) instead.
class LimitedReader : public Reader {
 public:
  LimitedReader(Reader& source, std::size_t limit) : source_(source), left_(limit), limit_(limit) {}
  Error Read(char* buf, std::size_t size, std::size_t& n) override;

 private:
  Reader& source_;
  std::size_t left_;
  std::size_t limit_;
};

// Reads r to its end.
errors::Result<std::string> ReadAll(Reader& r);
// Reads r to its end, failing with TooLarge(limit) when it holds more than limit bytes.
errors::Result<std::string> ReadAll(Reader& r, std::size_t limit);
// Copies r to w until r ends; the end of r is not an error.
Error Copy(Writer& w, Reader& r);

// The process's standard streams; the writers call themselves /dev/stdout and /dev/stderr.
FdReader& Stdin();
FdWriter& Stdout();
FdWriter& Stderr();

}  // namespace kivo::io
