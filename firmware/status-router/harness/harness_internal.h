// What the two halves of the emulated PEI core share besides the class itself.
#pragma once

#include <cstdint>
#include <string>

namespace kivo::status_router {

inline constexpr uint64_t kPage = 0x1000;

std::string Hex(uint64_t value);

}  // namespace kivo::status_router
