/*
 * Checks Split with tables of inputs, comparing whole word lists on success and the kind of error
 * on failure, and then with one very long text. Each failed check prints the input it came from.
 */
#include "lib/shellwords/shellwords.h"

#include <gtest/gtest.h>

namespace kivo::shellwords {
namespace {

using Words = std::vector<std::string>;

// A '#' counts only at the start of a word: a#b stays whole, while in "a #b\tc\r\nd" the comment
// runs over the tab and the CR up to the line feed, leaving a and d.
TEST(Split, Words) {
  struct Case {
    std::string text;
    Words words;
  } cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"mytool hi", {"mytool", "hi"}},
      {"a\tb\rc\nd", {"a", "b", "c", "d"}},
      {"  lead   trail  ", {"lead", "trail"}},
      {"\"my tool\" arg", {"my tool", "arg"}},
      {"'it''s' x", {"its", "x"}},
      {"'a \\n \" b'", {"a \\n \" b"}},
      {"\"a \\\" \\\\ \\n b\"", {"a \" \\ n b"}},
      {"pre\"mid dle\"'post x'", {"premid dlepost x"}},
      {"a\\ b c", {"a b", "c"}},
      {"\\#x #comment here\nnext", {"#x", "next"}},
      {"# only a comment", {}},
      {"a#b c", {"a#b", "c"}},
      {"a #b\tc\r\nd", {"a", "d"}},
      {"\"#\" x", {"#", "x"}},
      {"\"\" '' x", {"", "", "x"}},
      {"a\\\nb", {"a\nb"}},
      {"$HOME `id` $(id) * ; | &&", {"$HOME", "`id`", "$(id)", "*", ";", "|", "&&"}},
  };
  for (const auto& c : cases) {
    auto got = Split(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.err().Message();
    EXPECT_EQ(got.value(), c.words) << c.text;
  }
}

// A text that ends right after a backslash inside double quotes gives the escape error, since that
// return comes before the check for a closed quote.
TEST(Split, EndOfInputErrors) {
  struct Case {
    std::string text;
    const errors::Error* err;
  } cases[] = {
      {"\"open", &ErrUnclosedQuote},
      {"ok 'open", &ErrUnclosedQuote},
      {"\"a\" \"", &ErrUnclosedQuote},
      {"trailing\\", &ErrTrailingEscape},
      {"\"inside\\", &ErrTrailingEscape},
  };
  for (const auto& c : cases) {
    auto got = Split(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_TRUE(errors::Is(got.err(), *c.err)) << c.text << ": " << got.err().Message();
  }
  EXPECT_EQ(ErrUnclosedQuote.Message(), "EOF found when expecting closing quote");
  EXPECT_EQ(ErrTrailingEscape.Message(), "EOF found after escape character");
}

TEST(Split, LargeInputIsLinear) {
  std::string text;
  // Every round adds two words, so 200000 rounds give 400000.
  for (int i = 0; i < 200000; ++i) text += "'w' \"x\\y\" ";
  auto got = Split(text);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.value().size(), 400000u);
  EXPECT_EQ(got.value()[1], "xy");
}

}  // namespace
}  // namespace kivo::shellwords
