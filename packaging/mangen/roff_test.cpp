/*
 * Pins the exact roff produced from plain text, from single escapes up to whole descriptions. The
 * strings are compared in full, so a change to a macro, a line break or the indentation shows up
 * here.
 */
#include "roff.h"

#include <gtest/gtest.h>

namespace kivo::mangen {
namespace {

TEST(RoffText, EscapesWhatRoffWouldReadAsItsOwn) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain words", "plain words"},
      {"--output", "\\-\\-output"},
      {"C:\\dir", "C:\\edir"},
      {".hidden starts a request", "\\&.hidden starts a request"},
      {"'quoted' starts a request", "\\&'quoted' starts a request"},
      {"a.b and 'c' inside", "a.b and 'c' inside"},
      {"say \"hi\"", "say \"hi\""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.in), c.out) << c.in;
}

TEST(RoffArg, EscapesQuotesAsWell) {
  EXPECT_EQ(Arg("kivo \"x\" -y"), "kivo \\(dqx\\(dq \\-y");
  EXPECT_EQ(Arg(".x"), "\\&.x");
}

TEST(RoffParagraphs, FillsPlainBlocksAndKeepsIndentedOnesLineForLine) {
  // The listing after "Bash:" is indented by 2, 2 and 4, so 2 comes off each line and the last
  // keeps 2. The doubled blank line before ".last" adds no empty block.
  const std::string text =
      "First line\nof a paragraph.\n\n"
      "Usage:\n  kivo x\n\n"
      "Bash:\n\n"
      "  # In the current shell:\n"
      "  $ source <(kivo completion bash)\n"
      "    indented further\n\n\n"
      ".last";
  EXPECT_EQ(Paragraphs(text),
            ".PP\nFirst line\nof a paragraph.\n"
            ".PP\n.RS 4\n.nf\nUsage:\n  kivo x\n.fi\n.RE\n"
            ".PP\nBash:\n"
            ".PP\n.RS 4\n.nf\n# In the current shell:\n$ source <(kivo completion bash)\n"
            "  indented further\n.fi\n.RE\n"
            ".PP\n\\&.last\n");
}

TEST(RoffParagraphs, NothingForAnEmptyText) {
  EXPECT_EQ(Paragraphs(""), "");
  // The middle line is trimmed to nothing, so it counts as blank.
  EXPECT_EQ(Paragraphs("\n  \n"), "");
}

}  // namespace
}  // namespace kivo::mangen
