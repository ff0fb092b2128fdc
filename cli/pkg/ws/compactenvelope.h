// The envelope as the application writes it for output: {"type":"T","data":"D"}, compact,
// in that member order. Reading this one form directly spares the general JSON reader,
// which costs the most of all the work per output byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo::ws {

struct CompactEnvelope {
  std::string type;
  std::string data;  // unescaped
};

// The envelope's type and data when the bytes have exactly that form with plain JSON
// strings; nothing when they have any other form (or anything the general reader would
// treat in its own way: invalid UTF-8, surrogate escapes, control bytes), so that the
// general reader decides.
std::optional<CompactEnvelope> ScanCompactEnvelope(std::string_view bytes);

}  // namespace kivo::ws
