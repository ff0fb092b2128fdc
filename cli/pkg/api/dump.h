// Wire-form dumps of requests and responses at trace level, behind the debug-level gate.
#pragma once

#include <memory>
#include <string_view>

#include "lib/io/io.h"
#include "pkg/api/transport.h"

namespace kivo::api {

// Logs the request as it goes on the wire, one "[REQUEST] " line per line. A stream body
// is read into memory and replaced by an equivalent reader kept in holder.
void debugRequest(Request& request, std::unique_ptr<io::Reader>& holder);
// Logs the response, one "[RESPONSE] " line per line; the body is put back in memory.
void debugResponse(Response& response);
// Logs each line of text at trace level with the prefix; stops at a line over 64 KiB.
void logDumpLines(std::string_view prefix, std::string_view text);

}  // namespace kivo::api
