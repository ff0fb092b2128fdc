/*
 * Wraps each chunk read from the input in a JSON record whose leading and trailing text is built
 * once in the constructor. A Read call first delivers a record held back earlier, then the final
 * null record if the input has ended, and only otherwise reads a new chunk. That order keeps a
 * held-back last chunk from being lost behind the end.
 */
#include "pkg/stream/jsonifier.h"

#include <cstring>
#include <string_view>

#include "lib/json/json.h"

namespace kivo::stream {

const errors::Error ErrShortBuffer = errors::New("short buffer");

namespace {

constexpr std::size_t kReadSize = 2048;
constexpr std::string_view kNull = "null";

}  // namespace

JSONifier::JSONifier(io::Reader& in, const std::string& type, bool rawEOF)
    : in_(in), rawEOF_(rawEOF), buf_(kReadSize) {
  // The record's members come in a fixed order ("type" first), so the text around the
  // data value is put together member by member; each value goes through the encoder.
  const std::string placeholder = json::Marshal(json::Value("x"));
  const std::string record =
      "{" + json::Marshal("type") + ":" + json::Marshal(json::Value(type)) + "," +
      json::Marshal("data") + ":" + placeholder + "}";
  // The search runs from the end because the type may itself be x, which encodes to the same text
  // as the placeholder; the last match is the data value.
  const std::size_t at = record.rfind(placeholder);
  bef_ = record.substr(0, at);
  aft_ = record.substr(at + placeholder.size());
  minP_ = bef_.size() + kNull.size() + aft_.size();
}

errors::Error JSONifier::emit(const std::string& data, char* buf, std::size_t size,
                              std::size_t& n) {
  const std::size_t total = bef_.size() + data.size() + aft_.size();
  if (size < total) return ErrShortBuffer;
  std::memcpy(buf, bef_.data(), bef_.size());
  std::memcpy(buf + bef_.size(), data.data(), data.size());
  std::memcpy(buf + bef_.size() + data.size(), aft_.data(), aft_.size());
  n = total;
  return {};
}

errors::Error JSONifier::Read(char* buf, std::size_t size, std::size_t& n) {
  n = 0;
  // Checked before the input is touched, so a refused call consumes nothing.
  if (size < minP_) return ErrShortBuffer;
  if (!pending_.empty()) {
    // A destination that is still too small leaves the record pending for another try.
    if (errors::Error err = emit(pending_, buf, size, n)) return err;
    pending_.clear();
    return {};
  }
  if (eof_) {
    if (errors::Error err = emit(std::string(kNull), buf, size, n)) return err;
    return io::EOF_;
  }

  std::size_t got = 0;
  errors::Error err = in_.Read(buf_.data(), buf_.size(), got);
  if (err && !errors::Is(err, io::EOF_)) return errors::Wrap("input stream read", err);
  // The end may arrive together with bytes. They go out as a data record now, and the final record
  // waits for the next call.
  if (err) eof_ = true;
  // An empty read gives n = 0 and no error, even when it brought the end.
  if (got == 0) return {};
  const std::string_view chunk(buf_.data(), got);
  if (rawEOF_ && chunk.find('\x04') != std::string_view::npos) eof_ = true;

  // The encoder cannot fail on a string: invalid UTF-8 becomes U+FFFD.
  std::string encoded = json::Marshal(json::Value(std::string(chunk)));
  if (errors::Error short_ = emit(encoded, buf, size, n)) {
    pending_ = std::move(encoded);
    return short_;
  }
  return {};
}

JSONifier NewJSONifier(io::Reader& in, const std::string& type, bool rawEOF) {
  return JSONifier(in, type, rawEOF);
}

}  // namespace kivo::stream
