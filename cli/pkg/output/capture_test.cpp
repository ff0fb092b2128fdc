#include "pkg/output/capture.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::output {
namespace {

TEST(Capture, HoldsEverythingInOrderWhateverTheSizeOfTheWrites) {
  io::StringWriter previous;
  Capture capture(previous);
  std::string expected;
  // Sizes around the write buffer's edges, and far beyond it.
  for (std::size_t size : {1ul, 4095ul, 1ul, 4096ul, 0ul, 4097ul, 10ul, 100000ul, 3ul, 2048ul, 2048ul, 1ul}) {
    std::string piece(size, static_cast<char>('a' + expected.size() % 26));
    ASSERT_FALSE(capture.Write(piece));
    expected += piece;
  }
  EXPECT_EQ(previous.str(), "");  // nothing leaks to the destination
  EXPECT_EQ(capture.Take(), expected);
  EXPECT_EQ(capture.Take(), "");
  EXPECT_EQ(&capture.Previous(), &previous);
}

TEST(Capture, AnnouncedLengthIsHeldInOneBufferWithRoomForATrailingLine) {
  io::StringWriter previous;
  Capture capture(previous);
  const std::size_t length = 1 << 20;
  capture.Expect(length);
  const std::string piece(32 * 1024, 'x');
  for (std::size_t written = 0; written < length; written += piece.size()) {
    ASSERT_FALSE(capture.Write(piece));
  }
  ASSERT_FALSE(capture.Write("\n"));
  const std::string all = capture.Take();
  EXPECT_EQ(all.size(), length + 1);
  EXPECT_EQ(all.back(), '\n');
  // Grown step by step, the buffer would have doubled past the announced length.
  EXPECT_LT(all.capacity(), length + 2 * Capture::kWriteBufferSize);
}

TEST(Capture, AbsurdAnnouncedLengthsAreIgnored) {
  io::StringWriter previous;
  Capture capture(previous);
  for (std::size_t bytes : {Capture::kMaxExpected + 1, std::size_t(-1) / 2, std::size_t(-1)}) {
    capture.Expect(bytes);
  }
  ASSERT_FALSE(capture.Write("still works"));
  EXPECT_EQ(capture.Take(), "still works");
}

}  // namespace
}  // namespace kivo::output
