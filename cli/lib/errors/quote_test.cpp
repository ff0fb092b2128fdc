// Quoted words as messages show them.
#include "lib/errors/quote.h"

#include <gtest/gtest.h>

namespace kivo::errors {
namespace {

TEST(Quote, EscapesWhatCannotBeReadAsItIs) {
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"", "\"\""},
      {"plain word", "\"plain word\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"caf\xc3\xa9 \xe2\x88\x91 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x88\x91 \xf0\x9f\x98\x80\""},  // readable
      {"\xff", "\"\\xff\""},                                  // not UTF-8
      {"a\xe2\x88", "\"a\\xe2\\x88\""},                       // cut short
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                         // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},                // a surrogate
      {"\xe2\x80\xa8", "\"\\u2028\""},                        // line separator
      {"\xe2\x80\x8b", "\"\\u200b\""},                        // zero width space
      {"\xef\xbb\xbf", "\"\\ufeff\""},                        // byte order mark
      {"\xc2\x85", "\"\\u0085\""},                            // a control of Latin-1
      {"\xc2\xa0", "\"\\u00a0\""},                            // no-break space
      {"\xcd\xb8", "\"\\u0378\""},                            // unassigned
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},                // a tag
      {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace kivo::errors
