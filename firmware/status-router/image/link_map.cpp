#include "link_map.h"

#include <sstream>

namespace kivo::status_router {

// A symbol line reads " SSSS:OOOOOOOO  Name  RvaPlusBase  Object"; the RVA is the
// Rva+Base column less the preferred load address named in the map's header.
std::optional<std::map<std::string, uint32_t>> ReadLinkMap(const std::string& text,
                                                           std::string* error) {
  std::istringstream lines(text);
  std::string line;
  std::optional<uint64_t> base;
  bool in_symbols = false;
  std::map<std::string, uint32_t> symbols;
  const std::string base_label = "Preferred load address is ";
  while (std::getline(lines, line)) {
    if (auto at = line.find(base_label); at != std::string::npos) {
      base = std::stoull(line.substr(at + base_label.size()), nullptr, 16);
      continue;
    }
    if (line.find("Publics by Value") != std::string::npos ||
        line.find("Static symbols") != std::string::npos) {
      in_symbols = true;
      continue;
    }
    if (!in_symbols) continue;
    std::istringstream fields(line);
    std::string address, name, rva_plus_base;
    if (!(fields >> address >> name >> rva_plus_base)) continue;
    if (address.size() != 13 || address[4] != ':') continue;  // "entry point at" and the like
    if (!base) {
      *error = "link map names no preferred load address";
      return std::nullopt;
    }
    const uint64_t value = std::stoull(rva_plus_base, nullptr, 16);
    symbols[name] = static_cast<uint32_t>(value - *base);
  }
  if (symbols.empty()) {
    *error = "link map lists no symbols";
    return std::nullopt;
  }
  return symbols;
}

}  // namespace kivo::status_router
