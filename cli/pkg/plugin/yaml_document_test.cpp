#include "pkg/plugin/yaml_document.h"

#include <gtest/gtest.h>

#include "lib/yaml/yaml.h"

namespace kivo::plugin {
namespace {

using flag::Document;

// Same text and the same kind of value at every node (1 and 1.0 write differently; an
// unsigned and a signed integer do not).
bool sameDocument(const Document& a, const Document& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameDocument(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
      if (it.key() != jt.key() || !sameDocument(it.value(), jt.value())) return false;
    }
    return true;
  }
  return a.dump() == b.dump();
}

TEST(SimpleDescriptorDocument, IsTheDocumentOfTheConvertedValue) {
  const char* texts[] = {
      "use: file1 <id> [field]\nshort: File command 1\nrun: /bin/true\nenv:\n  INDEX: \"1\"\n"
      "flags:\n  - name: count\n    type: int\n    value: 3\n    min: 1\n    max: 10\n"
      "  - name: speed\n    type: enum\n    values: [fast, slow]\n    value: fast\n",
      // Numbers of every kind: floats that read as integers, big and negative integers.
      "a: 1.0\nb: -2\nc: 18446744073709551615\nd: 2.5\ne: 1e21\ni: 0x10\nj: 1e-7\n",
      // Keys out of order, repeated, or typed; nulls, booleans and quoted text.
      "zeta: 1\nalpha: 2\nalpha: 3\nNull: x\non: y\nempty:\nq: 'off'\nr: off\n",
      "list:\n- a: 1\n  b: [1, 2.0, x]\n- []\nnested:\n  deeper:\n    deepest: ~\n",
  };
  for (const char* text : texts) {
    auto simple = SimpleDescriptorDocument(text);
    ASSERT_TRUE(simple.has_value()) << text;
    auto value = yaml::Decode(text);
    ASSERT_TRUE(value.ok()) << text;
    auto converted = flag::FromValue(value.value());
    ASSERT_TRUE(converted.ok()) << text;
    EXPECT_TRUE(sameDocument(*simple, converted.value())) << text << "\n" << simple->dump() << "\n" << converted.value().dump();
  }
}

TEST(SimpleDescriptorDocument, TakesOnlyMappingsOfTheSimpleShape) {
  const char* texts[] = {"", "- a\n", "hello\n", "[1, 2]\n", "\"use\": x\n", "use: &a x\n", "use: x\r\n",
                         "{\"use\": \"x\"}\n", "use: |\n  x\n",
                         // numbers JSON cannot hold, which the full reader reports
                         "f: .inf\n", "h: .nan\n"};
  for (const char* text : texts) EXPECT_FALSE(SimpleDescriptorDocument(text).has_value()) << text;
}

}  // namespace
}  // namespace kivo::plugin
