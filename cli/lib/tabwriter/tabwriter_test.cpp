/*
 * Feeds text to a Writer over a string destination and compares the exact output after Flush. Most
 * cases go through Layout, which also checks that nothing reaches the destination early; tests
 * that need two flushes, a failing destination or another padding build their own Writer.
 */
#include "lib/tabwriter/tabwriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::tabwriter {
namespace {

// Passes each string as a separate Write, so a caller controls where the text is cut. An Error
// tests false when there is no failure, hence EXPECT_FALSE on success.
std::string Layout(const std::vector<std::string>& writes) {
  io::StringWriter out;
  Writer w(out);
  for (const std::string& s : writes) EXPECT_FALSE(w.Write(s));
  EXPECT_EQ(out.str(), "") << "nothing may be written before Flush";
  EXPECT_FALSE(w.Flush());
  return out.str();
}

TEST(Tabwriter, TableOfTwoColumns) {
  // The header and two rows of a table with columns name and status: the first column is
  // as wide as "longname" plus three.
  EXPECT_EQ(Layout({"NAME\tSTATUS\n", "a\tRunning\n", "longname\tStopped\n"}),
            "NAME       STATUS\n"
            "a          Running\n"
            "longname   Stopped\n");
}

// Expected blanks follow from the widest cell plus 3: beside "ccc" the column is 6 wide, so "a"
// gets five blanks. The accented word takes five bytes but counts as four, giving a width of 7 and
// three blanks after it.
TEST(Tabwriter, LayoutRules) {
  struct Case {
    std::string name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"no tabs pass through", "plain\nlines\n", "plain\nlines\n"},
      {"trailing text is not padded", "a\tb\nccc\td\n", "a     b\nccc   d\n"},
      {"three columns", "a\tbb\tc\nddd\te\tf\n", "a     bb   c\nddd   e    f\n"},
      {"a tab-terminated last cell is padded", "a\t\nbb\t\n", "a    \nbb   \n"},
      {"empty cells are padded", "\t\tx\n\t\ty\n", "      x\n      y\n"},
      {"a line without tabs ends the block",
       "a\tx\nlonger\ty\nbreak\nb\tz\n", "a        x\nlonger   y\nbreak\nb   z\n"},
      {"an empty line ends the block", "aaaa\tx\n\nb\ty\n", "aaaa   x\n\nb   y\n"},
      {"a shorter row ends the block of the columns to its right",
       "a\tb\tc\nd\te\nf\tgggg\th\n", "a   b   c\nd   e\nf   gggg   h\n"},
      {"fewer and more cells than the first line", "a\tb\nc\td\te\tf\n",
       "a   b\nc   d   e   f\n"},
      {"widths count code points",
       "caf\xC3\xA9\tx\nab\ty\n\xE6\x97\xA5\xE6\x9C\xAC\tz\n",
       "caf\xC3\xA9   x\nab     y\n\xE6\x97\xA5\xE6\x9C\xAC     z\n"},
      {"an invalid byte counts as one", "\xff\xfe\tx\nabc\ty\n", "\xff\xfe    x\nabc   y\n"},
      {"a last line without a line feed", "a\tb\ncc\td", "a    b\ncc   d"},
      {"blanks inside cells count", "a b\tc\nd\te\n", "a b   c\nd     e\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Layout({c.in}), c.out) << c.name;
}

TEST(Tabwriter, WritesMaySplitCellsAndLinesAnywhere) {
  const std::string whole = "NAME\tSTATUS\nfirst\tRunning\nlongname\tStopped\n";
  const std::string expected = Layout({whole});
  // Both parts are non-empty at every cut, and the cuts include those just before and just after a
  // tab or a line feed.
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    EXPECT_EQ(Layout({whole.substr(0, cut), whole.substr(cut)}), expected) << cut;
  }
  std::vector<std::string> bytes;
  // Builds a string of one character, so the last layout gets one byte per Write.
  for (char c : whole) bytes.emplace_back(1, c);
  EXPECT_EQ(Layout(bytes), expected);
}

// The second "a" is padded to 1 + 3 = 4 columns; widths kept from the first table would give 11.
TEST(Tabwriter, FlushStartsAfresh) {
  io::StringWriter out;
  Writer w(out);
  ASSERT_FALSE(w.Write("longname\tx\n"));
  ASSERT_FALSE(w.Flush());
  ASSERT_FALSE(w.Flush());  // nothing held: nothing written
  ASSERT_FALSE(w.Write("a\ty\n"));
  ASSERT_FALSE(w.Flush());
  // The second table is laid out on its own.
  EXPECT_EQ(out.str(), "longname   x\na   y\n");
}

TEST(Tabwriter, ReportsTheDestinationsError) {
  // Returns the same stored error on each call, so the test can match what Flush passes on.
  struct Failing : io::Writer {
    errors::Error Write(std::string_view) override { return failure; }
    errors::Error failure = errors::New("disk full");
  } out;
  Writer w(out);
  // Succeeds even with this destination, because Write only holds the text.
  ASSERT_FALSE(w.Write("a\tb\n"));
  errors::Error err = w.Flush();
  EXPECT_TRUE(errors::Is(err, out.failure));
}

// With padding 1 the column is 3 + 1 = 4 wide.
TEST(Tabwriter, OtherPadding) {
  io::StringWriter out;
  Writer w(out, 1);
  ASSERT_FALSE(w.Write("a\tb\nccc\td\n"));
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(out.str(), "a   b\nccc d\n");
}

}  // namespace
}  // namespace kivo::tabwriter
