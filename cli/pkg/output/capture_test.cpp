/*
 * Exercises Capture as a plain writer, without a command: the order of bytes across its two
 * buffers, the room made by Expect, and the limit. The destination handed to the constructor must
 * stay empty, since a capture only remembers it.
 */
#include "pkg/output/capture.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::output {
namespace {

// The first 1 + 4095 bytes fill the write buffer exactly without a flush; the next byte forces
// one. The 4096, 4097 and 100000 byte writes bypass the buffer, which must be flushed before them
// or the order breaks.
TEST(Capture, HoldsEverythingInOrderWhateverTheSizeOfTheWrites) {
  io::StringWriter previous;
  Capture capture(previous);
  std::string expected;
  // Sizes around the write buffer's edges, and far beyond it.
  for (std::size_t size : {1ul, 4095ul, 1ul, 4096ul, 0ul, 4097ul, 10ul, 100000ul, 3ul, 2048ul, 2048ul, 1ul}) {
    // The letter follows from the bytes written so far, so that swapped or lost pieces tend to
    // show in the comparison.
    std::string piece(size, static_cast<char>('a' + expected.size() % 26));
    ASSERT_FALSE(capture.Write(piece));
    expected += piece;
  }
  EXPECT_EQ(previous.str(), "");  // nothing leaks to the destination
  EXPECT_EQ(capture.Take().value(), expected);
  EXPECT_EQ(capture.Take().value(), "");
  EXPECT_EQ(&capture.Previous(), &previous);
}

TEST(Capture, AnnouncedLengthIsHeldInOneBufferWithRoomForATrailingLine) {
  io::StringWriter previous;
  Capture capture(previous);
  // Expect reserves 1,048,576 + 4,096 bytes here, below the bound of 1,048,576 + 8,192 checked at
  // the end.
  const std::size_t length = 1 << 20;
  capture.Expect(length);
  const std::string piece(32 * 1024, 'x');
  for (std::size_t written = 0; written < length; written += piece.size()) {
    ASSERT_FALSE(capture.Write(piece));
  }
  ASSERT_FALSE(capture.Write("\n"));
  const std::string all = capture.Take().value();
  EXPECT_EQ(all.size(), length + 1);
  EXPECT_EQ(all.back(), '\n');
  // Grown step by step, the buffer would have doubled past the announced length.
  EXPECT_LT(all.capacity(), length + 2 * Capture::kWriteBufferSize);
}

TEST(Capture, AbsurdAnnouncedLengthsAreIgnored) {
  io::StringWriter previous;
  Capture capture(previous);
  // Each value is above the limit, so Expect returns before its sum could wrap around.
  for (std::size_t bytes : {Capture::kLimit + 1, std::size_t(-1) / 2, std::size_t(-1)}) {
    capture.Expect(bytes);
  }
  ASSERT_FALSE(capture.Write("still works"));
  EXPECT_EQ(capture.Take().value(), "still works");
}

// Output past the limit is refused at the write that passes it, and is not held.
TEST(Capture, OutputPastTheLimitFailsAndIsDropped) {
  io::StringWriter previous;
  const std::size_t limit = 3 * Capture::kWriteBufferSize;
  for (std::size_t piece : {1ul, 100ul, Capture::kWriteBufferSize, limit}) {
    Capture capture(previous, nullptr, limit);
    const std::string bytes(piece, 'x');
    std::size_t held = 0;
    while (held + piece <= limit) {
      ASSERT_FALSE(capture.Write(bytes)) << piece;
      held += piece;
    }
    EXPECT_TRUE(errors::Is(capture.Write(bytes), ErrCaptureTooLarge)) << piece;
    // With pieces of 100 bytes, 12,200 of 12,288 are held and one byte would still fit; it is
    // refused because the overflow is remembered.
    EXPECT_TRUE(errors::Is(capture.Write("x"), ErrCaptureTooLarge)) << piece;
    auto taken = capture.Take();
    ASSERT_FALSE(taken.ok()) << piece;
    EXPECT_TRUE(errors::Is(taken.err(), ErrCaptureTooLarge));
  }
  EXPECT_EQ(previous.str(), "");
}

}  // namespace
}  // namespace kivo::output
