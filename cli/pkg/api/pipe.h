// A synchronous in-process pipe: what one thread writes, another reads as a stream.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "lib/io/io.h"

namespace kivo::api {

// "io: read/write on closed pipe".
extern const errors::Error ErrClosedPipe;

class Pipe {
 public:
  // The reading end: data as written, then the writer's close error (EOF_ when none).
  class ReadEnd : public io::Reader {
   public:
    explicit ReadEnd(Pipe& p) : p_(p) {}
    errors::Error Read(char* buf, std::size_t size, std::size_t& n) override;
    // Makes further and pending writes fail with ErrClosedPipe.
    void Close();

   private:
    Pipe& p_;
  };
  // The writing end: Write blocks until the reader has taken the bytes.
  class WriteEnd : public io::Writer {
   public:
    explicit WriteEnd(Pipe& p) : p_(p) {}
    errors::Error Write(std::string_view data) override;
    // Ends the stream; the reader sees err, or EOF_ for none.
    void CloseWithError(const errors::Error& err);

   private:
    Pipe& p_;
  };

  Pipe() : reader_(*this), writer_(*this) {}
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  ReadEnd& Reader() { return reader_; }
  WriteEnd& Writer() { return writer_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  bool readClosed_ = false;
  bool writeClosed_ = false;
  errors::Error writeErr_;
  ReadEnd reader_;
  WriteEnd writer_;
};

}  // namespace kivo::api
