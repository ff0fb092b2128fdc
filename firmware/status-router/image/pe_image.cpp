/*
 * Turns the bytes of a PE32+ file into a PeImage, and can then build the image as it would stand
 * in memory at a chosen base. ParsePeImage checks headers, sections and relocation blocks against
 * the file and image sizes. LayOutImage relies on those checks and makes none itself, so it needs
 * the same bytes that were parsed. ApplyRelocations then patches the laid-out memory. Functions
 * that can fail describe the failure through the error string.
 */
#include "pe_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kivo::status_router {
namespace {

// Bounds-checked little-endian reads over the file; any read past the end marks the
// reader as failed and yields 0, so one check after a group of reads is enough.
class Bytes {
 public:
  explicit Bytes(std::span<const uint8_t> data) : data_(data) {}

  uint64_t Read(size_t offset, size_t width) {
    // Compares width with what is left, since offset + width could overflow. In a 64-byte file, 4
    // bytes at offset 62 fail because only 2 remain.
    if (offset > data_.size() || width > data_.size() - offset) {
      failed_ = true;
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{data_[offset + i]} << (8 * i);
    return value;
  }
  uint16_t U16(size_t offset) { return static_cast<uint16_t>(Read(offset, 2)); }
  uint32_t U32(size_t offset) { return static_cast<uint32_t>(Read(offset, 4)); }
  uint64_t U64(size_t offset) { return Read(offset, 8); }
  bool failed() const { return failed_; }

 private:
  std::span<const uint8_t> data_;
  // Never cleared, so a failure early in a parse is still seen by later checks.
  bool failed_ = false;
};

constexpr size_t kOptionalHeaderMinimum = 112;  // PE32+ fields before the data directories
constexpr uint32_t kBaseRelocationDirectory = 5;

// Returns false so that a bool function can set the error and return in one statement.
bool Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

// Maps an RVA to its offset in the file through the section table.
std::optional<size_t> FileOffset(const PeImage& image, uint32_t rva) {
  // The headers are loaded at the start of the image, so there RVA and file offset are equal.
  if (rva < image.size_of_headers) return rva;
  for (const Section& s : image.sections) {
    // Bounded by raw_size because an RVA past it has no bytes in the file. With a section at RVA
    // 0x2000 and raw offset 0x600, 0x2010 maps to 0x610.
    if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) {
      return size_t{s.raw_offset} + (rva - s.virtual_address);
    }
  }
  return std::nullopt;
}

bool ReadRelocations(Bytes& bytes, PeImage& image, uint32_t rva, uint32_t size,
                     std::string* error) {
  if (size == 0) return true;
  std::optional<size_t> start = FileOffset(image, rva);
  if (!start) return Fail(error, "base relocation directory lies outside every section");
  size_t offset = *start;
  const size_t end = offset + size;
  while (offset < end) {
    uint32_t page = bytes.U32(offset);
    uint32_t block_size = bytes.U32(offset + 4);
    if (bytes.failed()) return Fail(error, "base relocation block runs past the file");
    // A block includes its own 8-byte header, so a smaller size is invalid, and a size of 0 would
    // keep the loop from advancing. Entries are 2 bytes each, hence the even size.
    if (block_size < 8 || block_size % 2 != 0 || block_size > end - offset) {
      return Fail(error, "base relocation block has a bad size");
    }
    for (size_t entry = offset + 8; entry < offset + block_size; entry += 2) {
      uint16_t word = bytes.U16(entry);
      // For page 0x2000, the word 0xA010 gives RVA 0x2010 and type 10.
      image.relocations.push_back({page + (word & 0x0FFFu), static_cast<uint16_t>(word >> 12)});
    }
    if (bytes.failed()) return Fail(error, "base relocation entry runs past the file");
    offset += block_size;
  }
  return true;
}

}  // namespace

std::optional<PeImage> ParsePeImage(std::span<const uint8_t> file, std::string* error) {
  Bytes bytes(file);
  // A file too short to hold the signature reads as 0 and is refused here as well.
  if (bytes.U16(0) != 0x5A4D) {
    Fail(error, "no MZ signature");
    return std::nullopt;
  }
  const uint32_t pe = bytes.U32(0x3C);
  if (bytes.U32(pe) != 0x00004550) {
    Fail(error, "no PE signature");
    return std::nullopt;
  }
  PeImage image;
  const size_t coff = pe + 4;
  image.machine = bytes.U16(coff);
  const uint16_t section_count = bytes.U16(coff + 2);
  const uint16_t optional_size = bytes.U16(coff + 16);
  const size_t opt = coff + 20;
  image.magic = bytes.U16(opt);
  // The minimum size ensures that the fixed fields read below belong to the optional header and
  // not to the section table after it.
  if (bytes.failed() || image.magic != kMagicPe32Plus || optional_size < kOptionalHeaderMinimum) {
    Fail(error, "not a PE32+ image");
    return std::nullopt;
  }
  image.entry_rva = bytes.U32(opt + 16);
  image.image_base = bytes.U64(opt + 24);
  image.size_of_image = bytes.U32(opt + 56);
  image.size_of_headers = bytes.U32(opt + 60);
  image.subsystem = bytes.U16(opt + 68);
  const uint32_t directory_count = bytes.U32(opt + 108);
  uint32_t reloc_rva = 0, reloc_size = 0;
  // Both the directory count and the header size must cover entry 5, which ends at 112 + 8 * 6 =
  // 160 bytes. Otherwise the size stays 0 and the image counts as having no relocations.
  if (directory_count > kBaseRelocationDirectory &&
      kOptionalHeaderMinimum + 8 * (kBaseRelocationDirectory + 1) <= optional_size) {
    reloc_rva = bytes.U32(opt + kOptionalHeaderMinimum + 8 * kBaseRelocationDirectory);
    reloc_size = bytes.U32(opt + kOptionalHeaderMinimum + 8 * kBaseRelocationDirectory + 4);
  }
  const size_t table = opt + optional_size;
  for (uint16_t i = 0; i < section_count; ++i) {
    const size_t at = table + 40 * size_t{i};
    Section s;
    for (size_t c = 0; c < 8; ++c) {
      char ch = static_cast<char>(bytes.Read(at + c, 1));
      // A name that fills all 8 bytes has no terminator, so the loop bound ends it.
      if (ch == '\0') break;
      s.name.push_back(ch);
    }
    s.virtual_size = bytes.U32(at + 8);
    s.virtual_address = bytes.U32(at + 12);
    s.raw_size = bytes.U32(at + 16);
    s.raw_offset = bytes.U32(at + 20);
    s.characteristics = bytes.U32(at + 36);
    // Summed in 64 bits, because 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 and pass. These
    // bounds keep the copies in LayOutImage within both buffers.
    if (uint64_t{s.raw_offset} + s.raw_size > file.size() ||
        uint64_t{s.virtual_address} + std::max(s.virtual_size, s.raw_size) > image.size_of_image) {
      Fail(error, "section " + s.name + " lies outside the file or the image");
      return std::nullopt;
    }
    image.sections.push_back(std::move(s));
  }
  if (bytes.failed()) {
    Fail(error, "headers run past the end of the file");
    return std::nullopt;
  }
  if (image.size_of_headers > image.size_of_image || image.size_of_headers > file.size()) {
    Fail(error, "bad header size");
    return std::nullopt;
  }
  // Comes last because FileOffset needs the header size and the full section list. On failure the
  // partly filled image is dropped.
  if (!ReadRelocations(bytes, image, reloc_rva, reloc_size, error)) return std::nullopt;
  return image;
}

std::vector<uint8_t> LayOutImage(const PeImage& image, std::span<const uint8_t> file) {
  // Zero-filled, so the part of a section beyond its file data reads as zero.
  std::vector<uint8_t> memory(image.size_of_image, 0);
  std::memcpy(memory.data(), file.data(), image.size_of_headers);
  for (const Section& s : image.sections) {
    // Copies no more than the section's virtual size, leaving out file padding: raw 0x200 and
    // virtual 0x123 copy 0x123 bytes. A virtual size of 0 means the raw size is used.
    const uint32_t length = std::min(s.raw_size, s.virtual_size == 0 ? s.raw_size : s.virtual_size);
    std::memcpy(memory.data() + s.virtual_address, file.data() + s.raw_offset, length);
  }
  return memory;
}

// Expects memory still linked for image_base; a second call would add the delta again. On failure,
// relocations before the bad one have already been applied.
bool ApplyRelocations(const PeImage& image, std::vector<uint8_t>& memory, uint64_t base,
                      std::string* error) {
  // Unsigned wraparound makes this work for a base below image_base too: the later addition wraps
  // back to the right address.
  const uint64_t delta = base - image.image_base;
  for (const Relocation& r : image.relocations) {
    if (r.type == kRelocAbsolute) continue;
    if (r.type != kRelocDir64) {
      return Fail(error, "unsupported relocation type " + std::to_string(r.type));
    }
    if (r.rva > memory.size() || memory.size() - r.rva < 8) {
      return Fail(error, "relocation outside the image");
    }
    uint64_t value;
    // Copied through a local because the address need not be aligned for a 64-bit access.
    std::memcpy(&value, memory.data() + r.rva, 8);
    value += delta;
    std::memcpy(memory.data() + r.rva, &value, 8);
  }
  return true;
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  // The parentheses around the first argument keep this from being parsed as a function
  // declaration. An empty file gives an empty vector, not an error.
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  return data;
}

}  // namespace kivo::status_router
