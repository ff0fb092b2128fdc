// Reads the public symbols of an lld-link map file (/map), as RVAs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kivo::status_router {

// Symbol name to RVA, for every line of the "Publics by Value" and "Static symbols" tables.
std::optional<std::map<std::string, uint32_t>> ReadLinkMap(const std::string& text,
                                                           std::string* error);

}  // namespace kivo::status_router
