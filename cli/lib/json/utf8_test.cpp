/*
 * Tests the UTF-8 functions with tables of byte strings placed at the edges of the valid ranges,
 * and with long text that exercises the word-at-a-time scan in Valid. Several tests check one
 * function against another, so SequenceLength also confirms what Valid and Append do.
 */
#include "lib/json/utf8.h"

#include <gtest/gtest.h>

namespace kivo::json::utf8 {
namespace {

TEST(Utf8, SequenceLengthAndValidity) {
  struct Case {
    // A literal such as "\xC2" "a" is split because a hex escape would otherwise take the
    // following a as another digit.
    std::string text;
    std::size_t length;  // of the sequence at 0
  } cases[] = {
      {"a", 1},
      {"\x7f", 1},
      {"\xC2\x80", 2},
      {"\xDF\xBF", 2},
      {"\xC1\xBF", 0},  // overlong
      {"\xC2", 0},      // cut off
      {"\xC2" "a", 0},
      {"\xE0\xA0\x80", 3},
      {"\xE0\x9F\xBF", 0},  // overlong
      {"\xED\x9F\xBF", 3},
      {"\xED\xA0\x80", 0},  // surrogate
      {"\xEF\xBF\xBF", 3},
      {"\xF0\x90\x80\x80", 4},
      {"\xF0\x8F\xBF\xBF", 0},  // overlong
      {"\xF4\x8F\xBF\xBF", 4},
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\x80", 0},
      {"\xFF", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SequenceLength(c.text, 0), c.length) << testing::PrintToString(c.text);
    // No row is empty, so a length of 0 never equals the size and such a row must be invalid.
    EXPECT_EQ(Valid(c.text), c.length == c.text.size()) << testing::PrintToString(c.text);
  }
}

// A cut-off sequence is not merged into one replacement: E2 82 before x counts as two invalid
// bytes plus x, three in all.
TEST(Utf8, CountAndSanitizeTreatEachInvalidByteAsOne) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string sanitized;
  } cases[] = {
      {"", 0, ""},
      {"abc", 3, "abc"},
      {"l\xC3\xA4nge", 5, "l\xC3\xA4nge"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 2, "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"a\xff" "b", 3, "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "x", 3, "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"\xF0\x9F\x98", 3, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountCodePoints(c.text), c.count) << testing::PrintToString(c.text);
    EXPECT_EQ(Sanitize(c.text), c.sanitized) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, InvalidBytesAreFoundAtEveryOffsetOfLongText) {
  // Long ASCII runs are checked a word at a time; a bad byte anywhere must still count.
  for (std::size_t at = 0; at < 40; ++at) {
    // Forty bytes make five full words, so the bad byte visits each position of each word.
    std::string text(40, 'a');
    EXPECT_TRUE(Valid(text));
    text[at] = '\xff';
    EXPECT_FALSE(Valid(text)) << at;
    text[at] = '\xc3';  // a lead byte whose continuation is missing or not one
    EXPECT_FALSE(Valid(text)) << at;
    if (at + 1 < text.size()) {
      // C3 A9 is a whole character; at 7 it straddles the first eight-byte boundary.
      text[at + 1] = '\xa9';
      EXPECT_TRUE(Valid(text)) << at;
    }
  }
}

TEST(Utf8, AppendWritesEachLengthClass) {
  struct Case {
    char32_t c;
    std::string bytes;
  } cases[] = {{U'A', "A"}, {U'\u00e9', "\xc3\xa9"}, {U'\u2028', "\xe2\x80\xa8"}, {U'\U0001F600', "\xf0\x9f\x98\x80"}};
  for (const auto& c : cases) {
    std::string out;
    Append(c.c, out);
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(SequenceLength(out, 0), out.size());
  }
}

}  // namespace
}  // namespace kivo::json::utf8
