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

}  // namespace
}  // namespace kivo::output
