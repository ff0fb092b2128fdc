/*
 * Checks a parsed firmware image against fixed properties and against the addresses its data must
 * have relocated. ExpectedRelocations turns link-map symbols into those addresses, and CheckImage
 * compares them with the image's own relocation list. The two inputs come from different sources,
 * so a relocation the linker dropped or added shows up as a difference between two sets.
 * CheckImage gathers problems instead of stopping at the first.
 */
#include "image_check.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace kivo::status_router {
namespace {

std::string Hex(uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

std::string List(const std::set<uint32_t>& rvas) {
  std::string text;
  for (uint32_t rva : rvas) text += (text.empty() ? "" : " ") + Hex(rva);
  return text;
}

}  // namespace

// Looks the holders up in table order, so the error names the first one missing. With
// RscHandlerInterface at 0x2000, the list starts 0x2000, 0x2008.
std::optional<std::vector<uint32_t>> ExpectedRelocations(
    const std::map<std::string, uint32_t>& symbols, std::string* error) {
  // Each symbol with the offsets of the addresses it holds: the handler interface has
  // Register and Unregister, the status-code interface ReportStatusCode, and each
  // descriptor its GUID and interface addresses after the flags.
  const std::vector<std::pair<std::string, std::vector<uint32_t>>> holders = {
      {"RscHandlerInterface", {0, 8}},
      {"StatusCodeInterface", {0}},
      {"RscHandlerDescriptor", {8, 16}},
      {"StatusCodeDescriptor", {8, 16}},
  };
  std::vector<uint32_t> rvas;
  for (const auto& [name, offsets] : holders) {
    auto found = symbols.find(name);
    if (found == symbols.end()) {
      *error = "symbol " + name + " is missing from the link map";
      return std::nullopt;
    }
    for (uint32_t offset : offsets) rvas.push_back(found->second + offset);
  }
  return rvas;
}

std::vector<std::string> CheckImage(const PeImage& image,
                                    const std::vector<uint32_t>& expected_relocations) {
  std::vector<std::string> problems;
  if (image.magic != kMagicPe32Plus) problems.push_back("the image is not PE32+");
  if (image.machine != kMachineAmd64) {
    problems.push_back("the machine is " + Hex(image.machine) + ", not x86-64 (0x8664)");
  }
  if (image.subsystem != kSubsystemEfiBootServiceDriver) {
    problems.push_back("the subsystem is " + std::to_string(image.subsystem) +
                       ", not the EFI boot-service driver (11)");
  }
  for (const Section& s : image.sections) {
    if (s.characteristics & kSectionWrite) {
      problems.push_back("section " + s.name + " is writable");
    }
  }
  const bool entry_in_code = std::any_of(
      image.sections.begin(), image.sections.end(), [&](const Section& s) {
        // The lower bound is tested first so the unsigned subtraction can't wrap. For a section at
        // 0x1000 of size 0x200, entry 0x11FF is inside and 0x1200 is not.
        return (s.characteristics & kSectionExecute) && image.entry_rva >= s.virtual_address &&
               image.entry_rva - s.virtual_address < s.virtual_size;
      });
  if (!entry_in_code) problems.push_back("the entry point lies outside every code section");

  std::set<uint32_t> relocated;
  for (const Relocation& r : image.relocations) {
    // Absolute entries only pad a relocation block and patch nothing.
    if (r.type == kRelocAbsolute) continue;
    if (r.type != kRelocDir64) {
      problems.push_back("relocation at " + Hex(r.rva) + " has type " + std::to_string(r.type) +
                         ", not a 64-bit address");
    }
    // An entry of the wrong type is recorded too, so its address is reported for its type and not
    // again as missing.
    relocated.insert(r.rva);
  }
  // set_difference needs sorted ranges, which the sets provide; they also merge duplicates.
  const std::set<uint32_t> expected(expected_relocations.begin(), expected_relocations.end());
  std::set<uint32_t> missing, extra;
  std::set_difference(expected.begin(), expected.end(), relocated.begin(), relocated.end(),
                      std::inserter(missing, missing.begin()));
  std::set_difference(relocated.begin(), relocated.end(), expected.begin(), expected.end(),
                      std::inserter(extra, extra.begin()));
  if (!missing.empty()) problems.push_back("addresses not relocated: " + List(missing));
  if (!extra.empty()) problems.push_back("unexpected relocations: " + List(extra));
  return problems;
}

}  // namespace kivo::status_router
