// The properties the status-router image must have before it may ship: PE32+ for x86-64,
// the EFI boot-service-driver subsystem, no writable section, and base relocations on
// exactly the seven addresses held by its two PPI interfaces and two PPI descriptors.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pe_image.h"

namespace kivo::status_router {

// The RVAs that must be relocated, from the interface and descriptor symbols.
// Returns nothing (and sets *error) when a symbol is missing from the map.
std::optional<std::vector<uint32_t>> ExpectedRelocations(
    const std::map<std::string, uint32_t>& symbols, std::string* error);

// Every problem found, one sentence each; empty when the image is sound.
std::vector<std::string> CheckImage(const PeImage& image,
                                    const std::vector<uint32_t>& expected_relocations);

}  // namespace kivo::status_router
