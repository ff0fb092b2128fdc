// The block reader must read exactly as libyaml does where it reads at all, and leave every
// other text to libyaml.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/yaml/readers.h"

namespace kivo::yaml {
namespace {

// The outcome of a text read as a descriptor document by one route: its JSON text (members
// in the order kept) or the error.
std::string DocumentBy(const std::string& text, int depth, Route route) {
  auto d = ReadDocumentEvents(text, depth, route);
  return d.ok() ? d.value().dump() : "error: " + d.err().Message();
}
std::string ValueBy(const std::string& text, Route route) {
  auto v = ReadEvents(text, Documents::kOnlyOne, route);
  return v.ok() ? v.value().dump() : "error: " + v.err().Message();
}

bool Blocks(const std::string& text) {
  std::vector<Event> events;
  return ReadBlocks(text, events);
}

void ExpectSameAsLibyaml(const std::string& text) {
  for (const int depth : {1000, 2, 1}) {
    EXPECT_EQ(DocumentBy(text, depth, Route::kBlocksFirst), DocumentBy(text, depth, Route::kLibyamlOnly))
        << "depth " << depth << ":\n" << text;
  }
  EXPECT_EQ(ValueBy(text, Route::kBlocksFirst), ValueBy(text, Route::kLibyamlOnly)) << text;
}

TEST(BlockReader, ReadsItsShapeAsLibyamlDoes) {
  const std::string cases[] = {
      // A descriptor file as most are written, comments and blank lines included.
      "# greet\nuse: greet <name> [field]\nshort: Says hello\n\nrun: /bin/echo\nenv:\n  GREETING: \"hi there\"\n"
      "  EMPTY: ''\nflags:\n  - name: count\n    type: int\n    value: -3\n    min: 1\n"
      "  # between items\n  - name: speed\n    type: enum\n    values: [fast, slow, 'very fast']\n"
      "    value: fast\n  - name: verbose\n    shorthand: v\n    type: bool\n",
      // Sequences at their key's indentation, and nested items.
      "flags:\n- name: a\n  values: []\n- name: b\n  values: [ x ]\nafter: 1\n",
      "- a\n- b: 1\n  c:\n    - d\n    - e: [1, 2.5, 0x1F]\n- [y, n, ~, null]\n",
      // Keys and plain scalars that YAML 1.1 types; repeated keys; a key with no value.
      "yes: on\nnull: 1\n1.5: 0o7\nkey: value with  two spaces\nkey: last\nnothing:\nurl: http://host:80/x?a=1\n",
      "a: .inf\nb: -.inf\n",
      "a: 1.0\nb: 2.50\nc: 1e3\nd: 18446744073709551616\ne: 1:30\nf: 2001-12-14\n",
      // Nesting, for the line that the nesting limit names.
      "\n# lead\nouter:\n  middle:\n\n    inner:\n      - deep: 1\n",
      "key:\n  just text\nnext: 2\n",
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(Blocks(text)) << text;
    ExpectSameAsLibyaml(text);
  }
}

TEST(BlockReader, LeavesEverythingElseToLibyaml) {
  const std::string cases[] = {
      "",
      "just a scalar\n",
      "key:\tvalue\n",
      "key: value\r\nother: 1\r\n",
      "key: value # a comment after content\n",
      "key: caf\xC3\xA9\n",
      "---\nkey: value\n",
      "%YAML 1.1\n---\nkey: value\n",
      "base: &b 1\nuse: *b\n",
      "tagged: !!str 12\n",
      "text: |\n  one\n  two\n",
      "text: plain\n  continued\n",
      "text: \"escaped\\tvalue\"\n",
      "text: 'it''s'\n",
      "map: {a: 1}\n",
      "list: [a, [b]]\n",
      "list: [a, ]\n",
      "-  wide: 1\n",
      "list:\n  -\n    x: 1\n",
      "- - nested\n",
      "  indented: 1\n",
      "key: a: b\n",
      "key: -\n",
      "\"quoted key\": 1\n",
      "<<: {a: 1}\n",
      // Malformed: libyaml says what is wrong.
      "a: 1\n- b\n",
      "a:\n    b: 1\n  c: 2\n",
      "- a\nb: 1\n",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(Blocks(text)) << text;
    ExpectSameAsLibyaml(text);
  }
}

TEST(BlockReader, DeepTextsGoToLibyaml) {
  std::string text;
  for (int level = 0; level < 70; ++level) text += std::string(2 * level, ' ') + "k:\n";
  EXPECT_FALSE(Blocks(text));
  ExpectSameAsLibyaml(text);
}

}  // namespace
}  // namespace kivo::yaml
