/*
 * Inflates a gzip stream on demand: each Read feeds zlib from a 32 KiB input buffer, refilled from
 * the source when empty, and returns as soon as there is some output. An end of the source between
 * members is a normal end, while one inside a member is an error.
 */
#include "pkg/api/gzip.h"

#include <zlib.h>

#include <array>

#include "pkg/api/transport.h"

namespace kivo::api {
namespace {

class GzipReader : public io::Reader {
 public:
  explicit GzipReader(std::unique_ptr<io::Reader> source) : source_(std::move(source)) {
    // 16 + MAX_WBITS: expect the gzip wrapper, not a bare zlib stream.
    initialised_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipReader() override {
    if (initialised_) inflateEnd(&z_);
  }

  errors::Error Read(char* buf, std::size_t size, std::size_t& n) override {
    n = 0;
    // The first failure or the end sticks, so neither zlib nor the source is called again after
    // it.
    if (err_) return err_;
    if (!initialised_) return err_ = errors::New("gzip: cannot initialise decompressor");
    if (size == 0) return {};
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    // Bounded: each round either consumes input, produces output or ends.
    for (int round = 0; round < 1 << 20; ++round) {
      if (z_.avail_in == 0 && !sourceDone_) {
        std::size_t got = 0;
        errors::Error readErr = source_->Read(in_.data(), in_.size(), got);
        if (readErr && readErr != io::EOF_) return Fail(readErr, n, size);
        if (readErr == io::EOF_) sourceDone_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(got);
        if (got > 0) sawInput_ = true;
      }
      if (z_.avail_in == 0 && sourceDone_) {
        // A source without a single byte counts as an empty stream, not as a truncated one.
        if (!sawInput_ || betweenMembers_) return Finish(n, size);
        return Fail(ErrUnexpectedEOF, n, size);
      }
      // Cleared before inflate, so that even one byte after a member must begin another: a stray
      // tail gives an error rather than a quiet end.
      betweenMembers_ = false;
      int rc = inflate(&z_, Z_NO_FLUSH);
      n = size - z_.avail_out;
      if (rc == Z_STREAM_END) {
        // Another member may follow.
        inflateReset(&z_);
        // inflateReset leaves next_in and avail_in alone, so bytes of the next member that are
        // already in the buffer are not lost.
        betweenMembers_ = true;
        if (n > 0) return {};
        continue;
      }
      if (rc == Z_DATA_ERROR) {
        std::string what = z_.msg ? z_.msg : "invalid compressed data";
        if (what == "incorrect header check" || what == "unknown compression method") {
          what = "invalid header";
        }
        return Fail(errors::New("gzip: " + what), n, size);
      }
      // Z_BUF_ERROR only means that no progress was possible with the buffers at hand; the next
      // round fetches more input.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(errors::New("gzip: decompression failed"), n, size);
      if (n > 0) return {};
    }
    return Fail(errors::New("gzip: decompression made no progress"), n, size);
  }

 private:
  errors::Error Fail(const errors::Error& err, std::size_t& n, std::size_t) {
    err_ = err;
    // Bytes already produced are handed out first; the error follows on the next call.
    if (n > 0) return {};
    return err_;
  }
  errors::Error Finish(std::size_t& n, std::size_t) {
    if (n > 0) return {};
    err_ = io::EOF_;
    return err_;
  }

  std::unique_ptr<io::Reader> source_;
  // Zeroed because inflateInit2 reads the allocator fields, where null selects zlib's own, and so
  // that the first Read finds avail_in at 0 and fetches input.
  z_stream z_{};
  bool initialised_ = false;
  bool sourceDone_ = false;
  bool sawInput_ = false;
  bool betweenMembers_ = false;
  errors::Error err_;
  std::array<char, 32 * 1024> in_{};
};

}  // namespace

std::unique_ptr<io::Reader> NewGzipReader(std::unique_ptr<io::Reader> source) {
  return std::make_unique<GzipReader>(std::move(source));
}

}  // namespace kivo::api
