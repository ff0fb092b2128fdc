/*
 * Cuts text after its last non-blank character, so empty or all-blank text comes back empty.
 */
#include "quote.h"

namespace kivo::cmdtree {

std::string TrimRight(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

}  // namespace kivo::cmdtree
