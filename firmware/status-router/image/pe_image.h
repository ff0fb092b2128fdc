// Reads a PE32+ image: the headers, the section table and the base relocations. Used by the
// build's image check and by the emulator harness that loads the image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivo::status_router {

inline constexpr uint16_t kMachineAmd64 = 0x8664;
inline constexpr uint16_t kMagicPe32Plus = 0x20B;
inline constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
inline constexpr uint32_t kSectionExecute = 0x20000000;
inline constexpr uint32_t kSectionRead = 0x40000000;
inline constexpr uint32_t kSectionWrite = 0x80000000;
inline constexpr uint16_t kRelocAbsolute = 0;  // padding entry, applies nothing
inline constexpr uint16_t kRelocDir64 = 10;

struct Section {
  std::string name;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;
};

struct Relocation {
  uint32_t rva = 0;
  uint16_t type = 0;
};

struct PeImage {
  uint16_t machine = 0;
  uint16_t magic = 0;
  uint16_t subsystem = 0;
  uint32_t entry_rva = 0;
  uint64_t image_base = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  std::vector<Section> sections;
  std::vector<Relocation> relocations;  // every entry of every block, padding included
};

// Parses the file bytes. On a malformed image returns nothing and sets *error.
std::optional<PeImage> ParsePeImage(std::span<const uint8_t> file, std::string* error);

// The image as it lies in memory at its preferred base: headers and sections at their
// virtual addresses, zero-filled up to the image size. Relocations are not applied.
std::vector<uint8_t> LayOutImage(const PeImage& image, std::span<const uint8_t> file);

// Applies every relocation for a load at `base` to an image laid out by LayOutImage.
// Returns false and sets *error on a relocation type other than padding and DIR64.
bool ApplyRelocations(const PeImage& image, std::vector<uint8_t>& memory, uint64_t base,
                      std::string* error);

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, std::string* error);

}  // namespace kivo::status_router
