// Wire-form dumps of requests and responses at trace level, behind the debug-level gate.
#pragma once

#include <memory>
#include <string_view>

#include "lib/io/io.h"
#include "pkg/api/transport.h"

namespace kivo::api {

// The most of a body that a dump shows; a note says where it stops and, once the body has
// gone through, how much it left out.
inline constexpr std::size_t kMaxDumpBody = 1 << 20;

// Logs the request as it goes on the wire, one "[REQUEST] " line per line. What the dump
// reads of a stream body (at most kMaxDumpBody bytes, waiting for it no longer than the
// request's deadline) is handed out again by a reader kept in holder, which then goes on
// with the rest of the stream.
void debugRequest(Request& request, std::unique_ptr<io::Reader>& holder);
// Logs the response, one "[RESPONSE] " line per line, with at most kMaxDumpBody bytes of
// its body, which are put back in front of the rest.
void debugResponse(Response& response);
// Logs each line of text at trace level with the prefix; stops at a line over 64 KiB.
void logDumpLines(std::string_view prefix, std::string_view text);

}  // namespace kivo::api
