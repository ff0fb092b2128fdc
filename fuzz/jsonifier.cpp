// The JSONifier: whatever the input and however it arrives, every record is one valid JSON
// object {"type":T,"data":...}; the data records carry the input's chunks in order (invalid
// UTF-8 as U+FFFD) and the stream ends with exactly one kind of final record, data null.
//
// Input layout: options byte (bit 0: Ctrl-D ends the input; bit 1: the last chunk comes
// with the end), chunk size byte, destination size byte, type length byte, the type, then
// the stream.
#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "lib/json/json.h"
#include "lib/json/utf8.h"
#include "pkg/stream/jsonifier.h"

namespace {

using kivo::errors::Error;

// Hands the stream out in chunks of one size, remembering each chunk it gave.
class ChunkReader : public kivo::io::Reader {
 public:
  ChunkReader(std::string_view bytes, std::size_t chunk, bool endWithLast)
      : bytes_(bytes), chunk_(chunk), endWithLast_(endWithLast) {}
  Error Read(char* buf, std::size_t size, std::size_t& n) override {
    n = std::min({size, chunk_, bytes_.size()});
    std::copy_n(bytes_.data(), n, buf);
    if (n > 0) given.emplace_back(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    if (n == 0 || (endWithLast_ && bytes_.empty())) return kivo::io::EOF_;
    return {};
  }
  std::vector<std::string> given;

 private:
  std::string_view bytes_;
  std::size_t chunk_;
  bool endWithLast_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const bool rawEOF = (data[0] & 1) != 0;
  const bool endWithLast = (data[0] & 2) != 0;
  const std::size_t chunk = 1 + data[1] * 11u;  // up to past the JSONifier's own read size
  const std::size_t typeSize = std::min<std::size_t>(data[3], size - 4);
  const std::string type(AsText(data + 4, typeSize));
  const std::string_view input = AsText(data + 4 + typeSize, size - 4 - typeSize);

  ChunkReader in(input, chunk, endWithLast);
  kivo::stream::JSONifier j(in, type, rawEOF);
  const std::string wantType = kivo::json::utf8::Sanitize(type);
  std::size_t destination = j.minP() + data[2];
  std::vector<char> buf(destination);
  std::vector<std::string> carried;
  bool ended = false;
  for (std::size_t calls = 0; !ended; ++calls) {
    FUZZ_CHECK(calls < 4 * input.size() + 16, "the records never end");
    std::size_t n = 0;
    const Error e = j.Read(buf.data(), buf.size(), n);
    if (kivo::errors::Is(e, kivo::stream::ErrShortBuffer)) {
      FUZZ_CHECK(n == 0, "a refused read wrote bytes");
      buf.resize(buf.size() * 2);  // the record waits for a destination that holds it
      continue;
    }
    FUZZ_CHECK(!e || kivo::errors::Is(e, kivo::io::EOF_), "an unexpected failure: " + kivo::errors::Text(e));
    ended = static_cast<bool>(e);
    if (n == 0) {
      FUZZ_CHECK(!ended, "the final record is empty");
      continue;
    }
    const std::string record(buf.data(), n);
    auto parsed = kivo::json::Parse(record);
    FUZZ_CHECK(parsed.ok(), "a record is not JSON: " + record);
    const kivo::json::Value& v = parsed.value();
    FUZZ_CHECK(v.is_object() && v.size() == 2 && v.contains("type") && v.contains("data"),
               "a record is not {type, data}: " + record);
    FUZZ_CHECK(v["type"] == wantType, "a record of another type: " + record);
    FUZZ_CHECK(record.compare(0, j.bef().size(), j.bef()) == 0, "a record starts differently: " + record);
    if (ended) {
      FUZZ_CHECK(v["data"].is_null(), "the final record carries data: " + record);
    } else {
      FUZZ_CHECK(v["data"].is_string(), "a data record without text: " + record);
      carried.push_back(v["data"].get<std::string>());
    }
  }
  // The end stays the end.
  std::size_t n = 0;
  FUZZ_CHECK(kivo::errors::Is(j.Read(buf.data(), buf.size(), n), kivo::io::EOF_) && n > 0,
             "a read after the end is not the final record");

  FUZZ_CHECK(carried.size() == in.given.size(), "not one data record per chunk read");
  std::string all;
  for (std::size_t i = 0; i < carried.size(); ++i) {
    FUZZ_CHECK(carried[i] == kivo::json::utf8::Sanitize(in.given[i]), "record " + std::to_string(i) + " is not its chunk");
    // Ctrl-D ends the input with the chunk that holds it.
    const bool last = i + 1 == carried.size();
    FUZZ_CHECK(last || !rawEOF || in.given[i].find('\x04') == std::string::npos, "the input went on after Ctrl-D");
    all += in.given[i];
  }
  const bool cut = rawEOF && all.find('\x04') != std::string::npos;
  FUZZ_CHECK(cut || all == input, "the input was not read to its end");
  return 0;
}
