// Turns a raw byte stream into a stream of JSON records {"type":T,"data":"..."}, one per
// read of the input, ending with {"type":T,"data":null}.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/io/io.h"

namespace kivo::stream {

// Read was given a destination too small for the record.
extern const errors::Error ErrShortBuffer;

class JSONifier : public io::Reader {
 public:
  // Reads from in (which must outlive the JSONifier). With rawEOF, a chunk holding the
  // byte 0x04 (Ctrl-D) ends the input as well.
  JSONifier(io::Reader& in, const std::string& type, bool rawEOF);

  // One record per call: a data record for each non-empty read of the input, then the
  // final record (returned with io::EOF_ and n > 0) on this and every later call.
  // A destination shorter than minP() is refused with ErrShortBuffer; so is one too short
  // for the record at hand, which is then kept for the next call rather than cut off.
  errors::Error Read(char* buf, std::size_t size, std::size_t& n) override;

  const std::string& bef() const { return bef_; }
  const std::string& aft() const { return aft_; }
  std::size_t minP() const { return minP_; }

 private:
  errors::Error emit(const std::string& data, char* buf, std::size_t size, std::size_t& n);

  io::Reader& in_;
  bool rawEOF_;
  bool eof_ = false;
  std::vector<char> buf_;
  std::string bef_;
  std::string aft_;
  std::size_t minP_;
  std::string pending_;  // an encoded chunk that did not fit the caller's destination
};

JSONifier NewJSONifier(io::Reader& in, const std::string& type, bool rawEOF);

}  // namespace kivo::stream
