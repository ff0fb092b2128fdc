// The PE reader against llvm-readobj on the shipped image: the build's image check and the
// emulator harness both trust this reader, so a misreading would fool both of them alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pe_image.h"

namespace kivo::status_router {
namespace {

// One "Name {" block of llvm-readobj's text output, with the "Key: Value" lines directly
// inside it. Lists ("Name [") hold no fields of their own; a list that follows a key, as
// in "Characteristics [ (0x60000020)", gives that key its parenthesised value.
struct Block {
  std::string name;
  // A key that comes twice in one block keeps its last value, since each assignment overwrites the
  // one before.
  std::map<std::string, std::string> fields;
};

// Strips spaces only; tabs stay. The early return matters for a line of nothing but spaces, where
// substr would otherwise be called with npos and throw.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Keeps a stack of what is open, so that each field lands in the innermost block. For "Section {",
// "Characteristics [ (0x60000020)", some flag lines, "]", "}" the stack goes {0}, {0, 1}, {0, 1,
// -1}, {0, 1}, {0}, and block 1 ends up with Characteristics = "(0x60000020)". The result is flat:
// nested blocks stand side by side in the order they were opened.
std::vector<Block> ReadBlocks(const std::string& output) {
  std::vector<Block> blocks(1);  // the top level: File, Format and so on
  // Indices rather than pointers, because blocks reallocates as it grows.
  std::vector<long> open = {0};  // block index, or -1 for a list
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = Trim(output.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line == "}" || line == "]") {
      // The top level is never popped, so open.back() stays valid even after a stray closing
      // bracket.
      if (open.size() > 1) open.pop_back();
    } else if (line.back() == '{') {
      blocks.push_back({Trim(line.substr(0, line.size() - 1)), {}});
      open.push_back(static_cast<long>(blocks.size() - 1));
    } else if (const size_t list = line.find(" ["); list != std::string::npos) {
      // This has to run before the push below, while open.back() is still the block that owns the
      // key. A plain "Sections [" gives its key an empty value.
      if (open.back() >= 0) blocks[open.back()].fields[line.substr(0, list)] = Trim(line.substr(list + 2));
      // Pushed even when the list lies inside another list, so that each "]" removes its own
      // entry.
      open.push_back(-1);
    } else if (const size_t colon = line.find(": "); colon != std::string::npos && open.back() >= 0) {
      // Splits at the first ": ", so later colons stay in the value. A key with nothing after it
      // has lost its trailing space to Trim, no longer contains ": ", and leaves no field.
      blocks[open.back()].fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  return blocks;
}

// "0x20B", "16384", "IMAGE_FILE_MACHINE_AMD64 (0x8664)" and "(0x60000020)" alike.
uint64_t Number(const std::string& text) {
  // The last "(0x" wins over any text before it. "IMAGE_FILE_MACHINE_AMD64 (0x8664)" leaves
  // "0x8664)", of which stoull uses 6 characters and stops at the parenthesis, giving 0x8664.
  const size_t paren = text.rfind("(0x");
  const std::string digits = paren == std::string::npos ? text : text.substr(paren + 1);
  size_t used = 0;
  // Base 0 lets the prefix decide: "0x20B" is read as hexadecimal and "16384" as decimal. Text
  // that does not start with a number makes stoull throw, which fails the test.
  const uint64_t value = std::stoull(digits, &used, 0);
  EXPECT_TRUE(used == digits.size() || digits[used] == ')') << "not a number: " << text;
  return value;
}

// The command goes through the shell, so the caller has to quote paths. If the pipe can't be
// opened the result is empty, and the caller's checks on the number of header blocks then fail.
std::string OutputOf(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // pclose waits for the command to end and gives its exit status. A failing tool marks the test
  // as failed even if it printed something usable first.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

// The pointers lead into blocks, which must outlive them and must not grow meanwhile. Matches keep
// their order in the output, which the comparisons by index rely on.
std::vector<const Block*> Named(const std::vector<Block>& blocks, const std::string& name) {
  std::vector<const Block*> found;
  for (const Block& block : blocks) {
    if (block.name == name) found.push_back(&block);
  }
  return found;
}

TEST(PeImageReadobjTest, ReadsTheShippedImageAsLlvmReadobjDoes) {
  std::string error;
  const auto file = ReadFile(STATUS_ROUTER_IMAGE, &error);
  ASSERT_TRUE(file) << error;
  const auto image = ParsePeImage(*file, &error);
  ASSERT_TRUE(image) << error;
  const std::vector<Block> blocks =
      ReadBlocks(OutputOf(std::string(STATUS_ROUTER_READOBJ) + " --file-headers --sections " +
                     "--coff-basereloc '" + STATUS_ROUTER_IMAGE + "'"));

  const auto file_header = Named(blocks, "ImageFileHeader");
  const auto optional_header = Named(blocks, "ImageOptionalHeader");
  // Both must be fatal checks, because the first element is used without further tests below.
  ASSERT_EQ(file_header.size(), 1u);
  ASSERT_EQ(optional_header.size(), 1u);
  // A missing key fails the test here and yields all ones instead of dereferencing the end
  // iterator, so the remaining fields still get compared.
  auto field = [](const Block* block, const std::string& key) {
    const auto found = block->fields.find(key);
    EXPECT_NE(found, block->fields.end()) << block->name << " has no " << key;
    return found == block->fields.end() ? ~uint64_t{0} : Number(found->second);
  };
  EXPECT_EQ(image->machine, field(file_header[0], "Machine"));
  EXPECT_EQ(image->sections.size(), field(file_header[0], "SectionCount"));
  EXPECT_EQ(image->magic, field(optional_header[0], "Magic"));
  EXPECT_EQ(image->entry_rva, field(optional_header[0], "AddressOfEntryPoint"));
  EXPECT_EQ(image->image_base, field(optional_header[0], "ImageBase"));
  EXPECT_EQ(image->size_of_image, field(optional_header[0], "SizeOfImage"));
  EXPECT_EQ(image->size_of_headers, field(optional_header[0], "SizeOfHeaders"));
  EXPECT_EQ(image->subsystem, field(optional_header[0], "Subsystem"));

  const auto sections = Named(blocks, "Section");
  // The loop indexes both lists with one counter, so unequal lengths have to stop the test first.
  ASSERT_EQ(sections.size(), image->sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& ours = image->sections[i];
    const std::string name = sections[i]->fields.at("Name");
    // The tool prints the raw name bytes in parentheses after the name; only the part before the
    // first space is compared.
    EXPECT_EQ(ours.name, name.substr(0, name.find(' '))) << i;
    EXPECT_EQ(ours.virtual_size, field(sections[i], "VirtualSize")) << ours.name;
    EXPECT_EQ(ours.virtual_address, field(sections[i], "VirtualAddress")) << ours.name;
    EXPECT_EQ(ours.raw_size, field(sections[i], "RawDataSize")) << ours.name;
    EXPECT_EQ(ours.raw_offset, field(sections[i], "PointerToRawData")) << ours.name;
    EXPECT_EQ(ours.characteristics, field(sections[i], "Characteristics")) << ours.name;
  }

  const std::map<std::string, uint16_t> types = {{"ABSOLUTE", kRelocAbsolute}, {"DIR64", kRelocDir64}};
  // Compared as sequences of (address, type) pairs, so a missing, extra or reordered entry fails
  // as surely as a wrong address. Padding entries count too.
  std::vector<std::pair<uint32_t, uint16_t>> theirs, ours;
  for (const Block* entry : Named(blocks, "Entry")) {
    const auto type = types.find(entry->fields.at("Type"));
    // A type the map does not know stops the test before type->second is read.
    ASSERT_NE(type, types.end()) << entry->fields.at("Type");
    theirs.emplace_back(static_cast<uint32_t>(field(entry, "Address")), type->second);
  }
  for (const Relocation& r : image->relocations) ours.emplace_back(r.rva, r.type);
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(std::count(theirs.begin(), theirs.end(), theirs.front()), 1) << "entries are distinct";
}

}  // namespace
}  // namespace kivo::status_router
