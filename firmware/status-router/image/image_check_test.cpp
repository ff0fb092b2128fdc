// The build's image check, on the real image and on copies of it spoilt one way each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "image_check.h"
#include "link_map.h"
#include "pe_image.h"

namespace kivo::status_router {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

struct Shipped {
  std::vector<uint8_t> file;
  PeImage image;
  std::vector<uint32_t> expected;
};

// Takes the expected addresses from the link map, not from the image's relocations, so comparing
// the two means something.
Shipped LoadShipped() {
  std::string error;
  auto file = ReadFile(STATUS_ROUTER_IMAGE, &error);
  EXPECT_TRUE(file) << error;
  auto map = ReadFile(STATUS_ROUTER_MAP, &error);
  EXPECT_TRUE(map) << error;
  auto image = ParsePeImage(*file, &error);
  EXPECT_TRUE(image) << error;
  auto symbols = ReadLinkMap(std::string(map->begin(), map->end()), &error);
  EXPECT_TRUE(symbols) << error;
  auto expected = ExpectedRelocations(*symbols, &error);
  EXPECT_TRUE(expected) << error;
  return {*file, *image, *expected};
}

// Finds the optional header from the PE offset stored at 0x3C, skipping the 4-byte signature and
// the 20-byte COFF header. A PE offset of 0x80 gives 0x98. The tests reach the COFF fields by
// subtracting from this result.
size_t OptionalHeader(const std::vector<uint8_t>& file) {
  uint32_t pe;
  std::memcpy(&pe, file.data() + 0x3C, 4);
  return pe + 24;
}

// The reference points into image, which must outlive it. ADD_FAILURE does not stop the test, so
// an unknown name still has to return some section.
const Section& SectionNamed(const PeImage& image, const std::string& name) {
  for (const Section& s : image.sections) {
    if (s.name == name) return s;
  }
  ADD_FAILURE() << "no section " << name;
  return image.sections.front();
}

TEST(ImageCheckTest, ShippedImageIsSound) {
  const Shipped shipped = LoadShipped();
  EXPECT_THAT(CheckImage(shipped.image, shipped.expected), IsEmpty());
  EXPECT_THAT(shipped.expected, SizeIs(7));
  size_t dir64 = 0;
  // Counts entries in the raw list, where a duplicate would show; CheckImage merges duplicates in
  // a set.
  for (const Relocation& r : shipped.image.relocations) dir64 += r.type == kRelocDir64;
  EXPECT_EQ(dir64, 7u);
}

struct Spoiling {
  const char* name;
  // Changes file in place; image is the parse of the unspoilt bytes, used to find sections.
  std::function<void(std::vector<uint8_t>& file, const PeImage& image)> spoil;
  // Text that must occur in the first problem reported, so the order of checks in CheckImage
  // matters here.
  const char* problem;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's bytes.
void PrintTo(const Spoiling& s, std::ostream* out) { *out << s.name; }

class ImageCheckSpoiltTest : public ::testing::TestWithParam<Spoiling> {};

// The spoilt bytes must still parse, so each case has to be a fault that CheckImage reports and
// ParsePeImage lets through. The expected addresses stay those of the unspoilt image.
TEST_P(ImageCheckSpoiltTest, IsRefused) {
  Shipped shipped = LoadShipped();
  GetParam().spoil(shipped.file, shipped.image);
  std::string error;
  auto image = ParsePeImage(shipped.file, &error);
  ASSERT_TRUE(image) << error;
  const auto problems = CheckImage(*image, shipped.expected);
  ASSERT_THAT(problems, ::testing::Not(IsEmpty()));
  EXPECT_THAT(problems.front(), HasSubstr(GetParam().problem));
}

// Offsets of the section table entries' characteristics in the file.
size_t SectionEntry(const std::vector<uint8_t>& file, const PeImage& image, const std::string& name) {
  uint16_t optional_size;
  // The optional header's size is the COFF field 4 bytes before that header; the section table
  // follows the optional header directly.
  std::memcpy(&optional_size, file.data() + OptionalHeader(file) - 4, 2);
  const size_t table = OptionalHeader(file) + optional_size;
  for (size_t i = 0; i < image.sections.size(); ++i) {
    // Entries are 40 bytes long. This is the start of the entry, and callers add the offset of the
    // field they want.
    if (image.sections[i].name == name) return table + 40 * i;
  }
  ADD_FAILURE() << "no section " << name;
  return table;
}

// Moves the first 64-bit relocation entry by 8 bytes inside its page.
void ShiftFirstRelocation(std::vector<uint8_t>& file, const PeImage& image) {
  uint32_t rva;
  // The data directories start 112 bytes into the optional header at 8 bytes each, and number 5 is
  // the base relocation directory. Its first four bytes are the RVA.
  std::memcpy(&rva, file.data() + OptionalHeader(file) + 112 + 8 * 5, 4);
  const Section& reloc = SectionNamed(image, ".reloc");
  // Turns the directory's RVA into a file offset, then skips the 8-byte block header to reach the
  // first entry.
  const size_t entry = reloc.raw_offset + (rva - reloc.virtual_address) + 8;
  uint16_t word;
  std::memcpy(&word, file.data() + entry, 2);
  // The low 12 bits are the offset in the page and the top 4 the type, so 0xA010 becomes 0xA018
  // and stays a 64-bit relocation. An offset of 0xFF8 or more would carry into the type.
  word = static_cast<uint16_t>(word + 8);
  std::memcpy(file.data() + entry, &word, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Spoilings, ImageCheckSpoiltTest,
    ::testing::Values(
        Spoiling{"WrongMachine",
                 [](std::vector<uint8_t>& f, const PeImage&) {
                   // The machine field opens the COFF header, 20 bytes before the optional header.
                   // These two bytes make it 0x014C, 32-bit x86.
                   f[OptionalHeader(f) - 20] = 0x4C;
                   f[OptionalHeader(f) - 19] = 0x01;
                 },
                 "machine"},
        Spoiling{"WrongSubsystem",
                 [](std::vector<uint8_t>& f, const PeImage&) { f[OptionalHeader(f) + 68] = 10; },
                 "subsystem"},
        Spoiling{"WritableData",
                 [](std::vector<uint8_t>& f, const PeImage& image) {
                   // Byte 39 is the top byte of the little-endian characteristics at 36, so 0x80
                   // sets the write flag, 0x80000000, and leaves the other flags alone.
                   f[SectionEntry(f, image, ".rdata") + 39] |= 0x80;
                 },
                 "section .rdata is writable"},
        Spoiling{"NoRelocations",
                 [](std::vector<uint8_t>& f, const PeImage&) {
                   // Clears the directory's RVA and size. With size 0 the parser succeeds and
                   // lists no relocations, so all the expected addresses are missing.
                   std::memset(f.data() + OptionalHeader(f) + 112 + 8 * 5, 0, 8);
                 },
                 "addresses not relocated"},
        Spoiling{"RelocationMoved", ShiftFirstRelocation, "addresses not relocated"}),
    [](const ::testing::TestParamInfo<Spoiling>& info) { return info.param.name; });

TEST(ImageCheckTest, UnexpectedRelocationIsNamed) {
  const Shipped shipped = LoadShipped();
  // Dropping one expected address leaves the image with a relocation nobody asked for, and nothing
  // missing, hence exactly one problem.
  std::vector<uint32_t> fewer(shipped.expected.begin() + 1, shipped.expected.end());
  const auto problems = CheckImage(shipped.image, fewer);
  ASSERT_THAT(problems, SizeIs(1));
  EXPECT_THAT(problems[0], HasSubstr("unexpected relocations"));
}

// The program the build runs: it must fail on a spoilt image and pass the shipped one.
TEST(ImageCheckTest, CheckProgramFailsTheBuildOnASpoiltImage) {
  Shipped shipped = LoadShipped();
  const std::string spoilt = ::testing::TempDir() + "status-router-spoilt.efi";
  shipped.file[OptionalHeader(shipped.file) + 68] = 3;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program reads it.
  std::ofstream(spoilt, std::ios::binary)
      .write(reinterpret_cast<const char*>(shipped.file.data()),
             static_cast<std::streamsize>(shipped.file.size()));
  // Quoted for the shell: the checkout's path may hold blanks.
  auto quoted = [](const std::string& path) { return "'" + path + "'"; };
  const std::string check = quoted(STATUS_ROUTER_CHECK);
  const std::string map = quoted(STATUS_ROUTER_MAP);
  // The shipped image goes first with the same map, so the failure below can be put down to the
  // changed byte.
  EXPECT_EQ(std::system((check + " " + quoted(STATUS_ROUTER_IMAGE) + " " + map).c_str()), 0);
  EXPECT_NE(std::system((check + " " + quoted(spoilt) + " " + map + " 2>/dev/null").c_str()), 0);
  std::remove(spoilt.c_str());
}

TEST(LinkMapTest, ReadsPublicAndStaticSymbolsRelativeToTheBase) {
  const std::string map =
      " x\n\n Preferred load address is 0000000180000000\n\n"
      "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
      " 0002:00000010       Alpha                 0000000180002010     a.obj\n\n"
      " entry point at         0001:00000450\n\n Static symbols\n\n"
      " 0002:00000018       Beta                  0000000180002018     a.obj\n";
  std::string error;
  auto symbols = ReadLinkMap(map, &error);
  ASSERT_TRUE(symbols) << error;
  // Two symbols, not three: the "entry point at" line inside the table must be skipped. Alpha's
  // RVA is 0x180002010 less the base 0x180000000, or 0x2010.
  EXPECT_EQ(symbols->size(), 2u);
  EXPECT_EQ(symbols->at("Alpha"), 0x2010u);
  EXPECT_EQ(symbols->at("Beta"), 0x2018u);
}

TEST(LinkMapTest, MissingInterfaceSymbolIsAnError) {
  std::string error;
  EXPECT_FALSE(ExpectedRelocations({{"RscHandlerInterface", 0x2000}}, &error));
  // StatusCodeInterface comes second in the holder table, so it is the first symbol found missing.
  EXPECT_THAT(error, HasSubstr("StatusCodeInterface"));
}

TEST(PeImageTest, TruncatedFilesAreRefused) {
  const Shipped shipped = LoadShipped();
  // An empty file has no MZ signature to read; 0x40 bytes end just after the PE offset field at
  // 0x3C.
  for (size_t length : {size_t{0}, size_t{0x40}, size_t{0x100}, shipped.file.size() / 2}) {
    std::string error;
    std::vector<uint8_t> cut(shipped.file.begin(), shipped.file.begin() + static_cast<long>(length));
    EXPECT_FALSE(ParsePeImage(cut, &error)) << length;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kivo::status_router
