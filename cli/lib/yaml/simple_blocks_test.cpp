#include <gtest/gtest.h>

#include <string>

#include "lib/yaml/readers.h"

namespace kivo::yaml {
namespace {

// Texts of the simple shape: the simple reader takes each, and gives what the full reader does.
TEST(ReadSimpleBlocks, TakesTheUsualShapesAndAgreesWithTheFullReader) {
  const char* texts[] = {
      // A descriptor file as users write them.
      "use: file1 <id> [field]\n"
      "short: File command 1\n"
      "run: /bin/true --flag=x\n"
      "env:\n"
      "  BENCH_INDEX: \"1\"\n"
      "  SINGLE: 'it is'\n"
      "flags:\n"
      "  - name: count\n"
      "    type: int\n"
      "    value: 3\n"
      "    min: -1\n"
      "  - name: speed\n"
      "    values: [fast, slow, \"x y\", 'z']\n"
      "  - name: verbose\n"
      "    shorthand: v\n"
      "    type: bool\n",
      // Sequences at their key's indentation, and mappings and lists inside items.
      "flags:\n- name: a\n  values:\n  - x\n  - y\n- name: b\nhidden: yes\n",
      "- a\n- b: 1\n  c: [1, 2.5, 0x10, ~, off]\n- []\n- [ ]\n",
      // Typing of plain scalars, quotes that keep text as it is, empty values.
      "a: 1\nb: 1.0\nc: 1.5e+3\nd: -.5e3\ne: 0b101\nf: 0o7\ng: 010\nh: 1_000\ni: \"yes\"\nj: y\nk: Null\nl:\nm: ''\n",
      // Keys that read as other types keep their text; a null key becomes "null"; the last of
      // a repeated key wins.
      "on: 1\nNULL: 2\nTrue: 3\nkey: first\nkey: second\nsnake_case-and.dots: 4\n",
      // Whole-line comments anywhere, blank lines, trailing blanks, no final line break.
      "# a descriptor\n\nuse: x   \n   # indented comment\nshort: y\n\n",
      "use: x",
      // Deeper nesting with odd but consistent indentation.
      "a:\n   b:\n         c: 1\n         d:\n          - 2\n   e: 3\n",
      // Scalars with characters that are only special elsewhere.
      "s: a-b_c/d.e~f(g)h=i+j$k%l@m!n&o*p|q>r<s'\"t\\u,v]w{x}y`z\nt: -x\nu: --flag\nv: a  b\n",
      // A document that is a lone scalar, or a list.
      "hello world\n",
      "- 1\n- -2\n",
  };
  for (const char* text : texts) {
    auto simple = ReadSimpleBlocks(text);
    ASSERT_TRUE(simple.has_value()) << text;
    auto full = ReadEvents(text);
    ASSERT_TRUE(full.ok()) << text << "\n" << errors::Text(full.err());
    EXPECT_EQ(simple->dump(), full.value().dump()) << text;
  }
}

TEST(ReadSimpleBlocks, ReadsTypesAndKeysAsTheFullReaderWould) {
  auto v = ReadSimpleBlocks("n: 3\nf: 3.0\nb: off\nq: 'off'\nNull: x\nl: [1, a]\n");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->dump(), R"({"b":false,"f":3.0,"l":[1,"a"],"n":3,"null":"x","q":"off"})");
  EXPECT_TRUE((*v)["n"].is_number_integer());
}

// Everything outside the shape, or that the full reader refuses, is left to the full reader.
TEST(ReadSimpleBlocks, LeavesEverythingElseToTheFullReader) {
  const char* texts[] = {
      "",
      "   \n# only a comment\n",
      "a:\tb\n",                       // a tab
      "a: b\r\nc: d\r\n",              // carriage returns
      "a: b # comment\n",              // a comment after content
      "a: \"x # y\"\n",                // '#' in a scalar
      "a: caf\xC3\xA9\n",              // beyond ASCII
      "---\na: 1\n",                   // document markers
      "a: 1\n...\n",
      "a: &x 1\nb: *x\n",              // anchors and aliases
      "a: !!str 1\n",                  // tags
      "a: |\n  text\n",                // block scalars
      "a: >\n  text\n",
      "a: one\n  two\n",               // a scalar continued on the next line
      "- one\n  two\n",
      "a: \"x\\ty\"\n",                // escapes
      "a: 'it''s'\n",
      "a: {b: 1}\n",                   // flow mappings, nested or broken flow lists
      "a: [[1]]\n",
      "a: [1,\n  2]\n",
      "a: [1, , 2]\n",
      "a: [1, 2, ]\n",
      "a: [x] y\n",
      "-  a\n",                        // items whose content is further in, or nested
      "- - a\n",
      "-\n  a: 1\n",
      "  a: 1\n",                      // an indented document
      "my key: 1\n",                   // keys of other forms
      "\"a\": 1\n",
      "1: one\n",
      "<<: {a: 1}\n",
      "? a\n: b\n",
      "a:b\n",
      // What the full reader refuses: the simple reader must not take it.
      "a: b: c\n",
      "a: 1\n b: 2\n",
      "a:\n  b: 1\n c: 2\n",
      "- a\nb: c\n",
      "a:\n  - x\n  y: 1\n",
      "- a: 1\n   b: 2\n",
      "a: - b\n",
      "a: -\n",
      // Numbers JSON cannot hold, which the full reader reports.
      "a: .inf\n",
      "- -.INF\n",
      "a: [1, .nan]\n",
  };
  for (const char* text : texts) EXPECT_FALSE(ReadSimpleBlocks(text).has_value()) << text;
}

TEST(ReadSimpleBlocks, LeavesLongKeysAndDeepNestingToTheFullReader) {
  EXPECT_TRUE(ReadSimpleBlocks(std::string(100, 'k') + ": v\n").has_value());
  EXPECT_FALSE(ReadSimpleBlocks(std::string(2000, 'k') + ": v\n").has_value());
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += std::string(i, ' ') + "k:\n";
  EXPECT_FALSE(ReadSimpleBlocks(deep).has_value());
  EXPECT_TRUE(ReadEvents(deep).ok());
}

}  // namespace
}  // namespace kivo::yaml
