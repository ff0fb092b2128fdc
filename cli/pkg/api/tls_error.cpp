/*
 * Puts the stream's own errors and OpenSSL's packed codes into one Boost error category, and turns
 * either back into text when a message is asked for.
 */
#include "pkg/api/tls_error.h"

#include <string>

#include "pkg/api/tls_library.h"

namespace kivo::api::tls {
namespace {

class TlsCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "tls"; }

  std::string message(int value) const override {
    switch (static_cast<StreamError>(value)) {
      case StreamError::truncated:
        return "stream truncated";
      case StreamError::unexpected_result:
        return "unexpected result";
    }
    // A library code exists only once the library was loaded.
    auto loaded = Load();
    if (!loaded.ok()) return "unknown error";
    const Library& lib = *loaded.value();
    // Goes through unsigned int because a code with its top bit set is stored as a negative int:
    // widened directly, 0x80000001 would become 0xffffffff80000001 where unsigned long has 64
    // bits.
    unsigned long code = static_cast<unsigned int>(value);
    const char* reason = lib.ERR_reason_error_string(code);
    if (reason == nullptr) return "unknown error";
    std::string text = reason;
    if (const char* where = lib.ERR_lib_error_string(code)) text += std::string(" (") + where + ")";
    return text;
  }
};

}  // namespace

const boost::system::error_category& Category() {
  // Boost tells categories without an id apart by address, so all codes must refer to this one
  // object.
  static const TlsCategory category;
  return category;
}

boost::system::error_code MakeError(StreamError e) { return {static_cast<int>(e), Category()}; }

boost::system::error_code TakeLibraryError(const Library& lib) {
  unsigned long code = lib.ERR_get_error();
  if (code == 0) return MakeError(StreamError::unexpected_result);
  return {static_cast<int>(static_cast<unsigned int>(code)), Category()};
}

}  // namespace kivo::api::tls
