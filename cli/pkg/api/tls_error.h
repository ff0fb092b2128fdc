// Errors of a TLS connection: the TLS library's own error codes, and what the stream
// itself finds wrong.
#pragma once

#include <boost/system/error_code.hpp>

namespace kivo::api::tls {

struct Library;

enum class StreamError {
  // The peer's connection ended without the TLS closing alert.
  truncated = 1,
  // The TLS library answered in a way it documents no meaning for.
  unexpected_result = 2,
};

// Values other than the StreamError ones are the library's packed error codes (whose
// library field is never zero, so that they cannot collide with ours).
const boost::system::error_category& Category();

boost::system::error_code MakeError(StreamError e);
// Takes the first error the library queued on this thread; unexpected_result when none is.
boost::system::error_code TakeLibraryError(const Library& lib);

}  // namespace kivo::api::tls
