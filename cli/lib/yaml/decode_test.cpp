#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lib/json/utf8.h"
#include "lib/yaml/yaml.h"

namespace kivo::yaml {
namespace {

std::string MustJSON(const std::string& yaml) {
  auto r = ToJSON(yaml);
  EXPECT_TRUE(r.ok()) << yaml << "\n-> " << errors::Text(r.err());
  return r.ok() ? r.value() : "";
}

TEST(Decode, DocumentsToJSON) {
  struct Case {
    std::string yaml;
    std::string json;
  } cases[] = {
      {"", "null"},
      {"   \n# only a comment\n", "null"},
      {"~", "null"},
      {"hello", R"("hello")"},
      {"name: kivo\ncount: 3\nratio: 0.5\nok: yes\noff: off\nnothing:\n",
       R"({"count":3,"name":"kivo","nothing":null,"off":false,"ok":true,"ratio":0.5})"},
      {"quoted: 'yes'\ndouble: \"0x10\"\nplain: 0x10\nstr: !!str 12\n",
       R"({"double":"0x10","plain":16,"quoted":"yes","str":"12"})"},
      {"- a\n- - b\n  - c\n- k: v\n  l: [1, 2.5, x]\n",
       R"(["a",["b","c"],{"k":"v","l":[1,2.5,"x"]}])"},
      {"lit: |\n  one\n  two\n\nfold: >-\n  a\n  b\n", R"({"fold":"a b","lit":"one\ntwo\n"})"},
      {"a: 1\na: 2\n", R"({"a":2})"},  // a repeated key keeps the last value
      {"1: one\ntrue: t\n0x10: hex\n~: nothing\n1.5: f\n",
       R"({"0x10":"hex","1":"one","1.5":"f","null":"nothing","true":"t"})"},
      {"base: &b {x: 1, y: 2}\nuse: *b\nlist: [&s str, *s]\n",
       R"({"base":{"x":1,"y":2},"list":["str","str"],"use":{"x":1,"y":2}})"},
      {"---\nfirst: 1\n---\nsecond: 2\n", R"({"first":1})"},  // only the first document
      {R"({"json": [1, -2, 3.5, 1e3, true, null, "x\u00e9\ud83d\ude00"], "n": {}})",
       "{\"json\":[1,-2,3.5,1000,true,null,\"x\xC3\xA9\xF0\x9F\x98\x80\"],\"n\":{}}"},
      {"big: 18446744073709551615\nneg: -9223372036854775808\n",
       R"({"big":18446744073709551615,"neg":-9223372036854775808})"},
      {"s: \"tab\\there\"\n", R"({"s":"tab\there"})"},
      {"a: [1e400, -1e400]\n", R"({"a":["1e400","-1e400"]})"},
      // YAML 1.1 typing: base 60, floats only with a point and a signed exponent, timestamps
      // as text.
      {"t: 1:30\nf: 12:30:45.5\ne: 1e3\ng: 1.5e+3\nd: 2001-12-14\n",
       R"({"d":"2001-12-14","e":"1e3","f":45045.5,"g":1500,"t":90})"},
      {"'<<': literal\n", R"({"\u003c\u003c":"literal"})"},
      {"int: !!int 12\nf: !!float 1.5\nb: !!bool yes\nn: !!null ~\n",
       R"({"b":true,"f":1.5,"int":12,"n":null})"},
      // An alias names the latest node given its anchor, also one inside the anchored node.
      {"a: &x 1\nb: &x 2\nc: *x\nd: &y [1, &y 2, *y]\ne: *y\n",
       R"({"a":1,"b":2,"c":2,"d":[1,2,2],"e":2})"},
      {"tagged: !!str\nlocal: !thing 12\nquoted: !!int '7'\n", R"({"local":"12","quoted":7,"tagged":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(MustJSON(c.yaml), c.json) << c.yaml;
}

TEST(Decode, IntegersStayIntegersInTheValue) {
  auto v = Decode("a: 3\nb: 3.0\nc: [1]\n");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v.value()["a"].is_number_integer());
  EXPECT_TRUE(v.value()["b"].is_number_float());
  EXPECT_TRUE(v.value()["c"][0].is_number_integer());
  auto inf = DecodeText("[.inf, -.inf, .nan]");
  ASSERT_TRUE(inf.ok());
  EXPECT_TRUE(std::isinf(inf.value()[0].get<double>()));
  EXPECT_LT(inf.value()[1].get<double>(), 0);
  EXPECT_TRUE(std::isnan(inf.value()[2].get<double>()));
}

TEST(Decode, MergeKeys) {
  struct Case {
    std::string yaml;
    std::string json;
  } cases[] = {
      {"base: &b {a: 1, b: 2}\nx:\n  <<: *b\n  b: 3\n  c: 4\n",
       R"({"base":{"a":1,"b":2},"x":{"a":1,"b":3,"c":4}})"},
      // Keys of the mapping win even when they come before the merge.
      {"base: &b {a: 1, b: 2}\nx:\n  b: 3\n  <<: *b\n", R"({"base":{"a":1,"b":2},"x":{"a":1,"b":3}})"},
      // Of several merged mappings the first one wins.
      {"p: &p {a: 1}\nq: &q {a: 2, z: 9}\nx:\n  <<: [*p, *q]\n",
       R"({"p":{"a":1},"q":{"a":2,"z":9},"x":{"a":1,"z":9}})"},
      {"x:\n  <<: {k: v}\n  own: 1\n", R"({"x":{"k":"v","own":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(MustJSON(c.yaml), c.json) << c.yaml;
}

TEST(Decode, Failures) {
  struct Case {
    std::string yaml;
    std::string message_part;
  } cases[] = {
      {"a: [1, 2\n", "yaml: line 2, column 1: "},
      {"a: b: c\n", "yaml: line 1, column 5: "},
      {"a: *missing\n", "yaml: line 1: unknown anchor 'missing' referenced"},
      {"\t- tab\n", "yaml: line 1, column 1: "},
      {"x: &a [1, *a]\n", "yaml: line 1: alias refers to a node that contains it"},
      {"x:\n  <<: 3\n", "yaml: line 2: map merge requires map or sequence of maps as the value"},
      {"x:\n  <<: [{a: 1}, 2]\n", "map merge requires map or sequence of maps"},
      {"? [a, b]\n: c\n", "mapping key is not a scalar"},
      {"n: !!int abc\n", "cannot read 'abc' as !!int"},
      // JSON has no such numbers: neither null nor a string stands in for them.
      {"inf: .inf\n", "yaml: .inf has no JSON form"},
      {"a: [1, -.Inf, .nan]\n", "yaml: -.inf has no JSON form"},
      {"nan: .NaN\n", "yaml: .nan has no JSON form"},
      // Control characters cannot stand in YAML text, raw (escaped ones can: "\x01").
      {"a: b\x01\n", "yaml: byte 4: control characters are not allowed (#x1)"},
  };
  for (const auto& c : cases) {
    auto r = Decode(c.yaml);
    ASSERT_FALSE(r.ok()) << c.yaml << " -> " << r.value().dump();
    EXPECT_EQ(r.err().Message().rfind("error converting YAML to JSON: ", 0), 0u) << r.err().Message();
    EXPECT_NE(r.err().Message().find(c.message_part), std::string::npos)
        << c.yaml << " -> " << r.err().Message();
    // Descriptor files are read into a document by the same reader, with the same failures.
    auto doc = DecodeDocument(c.yaml, 1000);
    ASSERT_FALSE(doc.ok()) << c.yaml << " -> " << doc.value().dump();
    EXPECT_NE(doc.err().Message().find(c.message_part), std::string::npos)
        << c.yaml << " -> " << doc.err().Message();
  }
}

// The descriptor document is the document that the value's JSON text reads as, also where an
// infinite or NaN number was met but is not in the value, or where the text is JSON.
TEST(Decode, DocumentsReadAsTheirJSONText) {
  struct Case {
    std::string yaml;
    std::string json;  // the document's compact text; empty: refused
    std::string message_part = "";
  } cases[] = {
      {"use: x\nflags:\n  - {type: int, name: count, value: 3.0}\nenv: {B: 1, A: 2}\n",
       R"({"env":{"A":2,"B":1},"flags":[{"name":"count","type":"int","value":3}],"use":"x"})"},
      {"x:\n  <<: {a: .inf, c: 1.0}\n  a: 1\n  b: 2.0\n", R"({"x":{"a":1,"b":2,"c":1}})"},
      {"? &k .nan\n: 1.0\nz: [3.0]\n", R"({".nan":1,"z":[3]})"},
      {"b: .nan\na: .inf\n", "", "yaml: .nan has no JSON form"},
      {"a: {z: 1.0, y: -.inf}\n", "", "yaml: -.inf has no JSON form"},
      // Large floats read as the digits their JSON text has, not as the double's exact value.
      {"b: 5.940000000426549e+18\nc: 1.0e+20\n", R"({"b":5940000000426549000,"c":1e+20})"},
      // A repeated key replaces an earlier value that held such a number.
      {"a: [.inf]\nb: 2.0\na: [1.0]\n", R"({"a":[1],"b":2})"},
      {"m:\n  c: .nan\n  c: 1\n  c: 2.0\n", R"({"m":{"c":2}})"},
      {"b: .nan\na: [-.inf]\nb: 1\n", "", "yaml: -.inf has no JSON form"},
      {" \n{\"b\": 2.0, \"a\": 1}", R"({"a":1,"b":2.0})"},
      {"\xEF\xBB\xBF[1.0]", "[1.0]"},
      {"true", "true"},
      {"no", "false"},
  };
  for (const auto& c : cases) {
    auto doc = DecodeDocument(c.yaml, 1000);
    if (c.json.empty()) {
      ASSERT_FALSE(doc.ok()) << c.yaml << " -> " << doc.value().dump();
      EXPECT_NE(doc.err().Message().find(c.message_part), std::string::npos) << doc.err().Message();
      continue;
    }
    ASSERT_TRUE(doc.ok()) << c.yaml << " -> " << doc.err().Message();
    EXPECT_EQ(doc.value().dump(), c.json) << c.yaml;
  }
}

TEST(Decode, HostileInputFailsCleanly) {
  // Deep nesting in flow and block style, unterminated.
  EXPECT_FALSE(Decode(std::string(100000, '[')).ok());
  EXPECT_FALSE(Decode(std::string(100000, '{')).ok());
  std::string block;
  for (int i = 0; i < 5000; ++i) block += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_FALSE(Decode(block).ok());
  // Terminated JSON nesting within the limit reads; beyond it is refused.
  EXPECT_TRUE(Decode(std::string(5000, '[') + std::string(5000, ']')).ok());
  EXPECT_FALSE(Decode(std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']')).ok());
  // Exponential aliasing.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    const char prev = static_cast<char>(c - 1);
    laughs += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" +
              prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
              ", *" + prev + "]\n";
  }
  auto bomb = Decode(laughs);
  ASSERT_FALSE(bomb.ok());
  EXPECT_NE(bomb.err().Message().find("excessive aliasing"), std::string::npos);
  // Numbers beyond the range of a double are strings, not a crash.
  auto large = Decode("n: 1" + std::string(300, '0') + "\n");
  ASSERT_TRUE(large.ok());
  EXPECT_EQ(large.value()["n"], 1e300);
  auto huge = Decode("n: 1" + std::string(100000, '0') + "\n");
  ASSERT_TRUE(huge.ok());
  EXPECT_TRUE(huge.value()["n"].is_string());
  auto hugefloat = Decode("n: 1" + std::string(100000, '0') + ".5e99999999999\n");
  ASSERT_TRUE(hugefloat.ok());
  EXPECT_TRUE(hugefloat.value()["n"].is_string());
}

TEST(Decode, InvalidUtf8ReadsAsReplacementCharacter) {
  EXPECT_EQ(MustJSON("k: a\xff" "b\n"), "{\"k\":\"a\xEF\xBF\xBD" "b\"}");
  EXPECT_EQ(MustJSON("[\"\xe2\x82\"]"), "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]");
  auto junk = Decode(std::string("\x00\xff\xfe\x01\x02: [", 8));
  // Either outcome will do, as long as a failure says why.
  EXPECT_TRUE(junk.ok() || !junk.err().Message().empty());
}

// NUL bytes lead the parser astray (a UTF-32 guess, a NUL and "N" taken as one byte 0x85);
// the text it hands out is still kept to valid UTF-8.
// Texts that once came out as bytes of no UTF-8 sequence: NUL bytes at the start look like
// UTF-16 or UTF-32 to a reader that guesses, and a NUL before "N" like an escape. They are
// control characters, which YAML does not allow.
TEST(Decode, TextWithNulBytesIsRefused) {
  for (const std::string& text : {std::string("I\0\0\0\xff\x0f", 6), std::string("\x10o\0N", 4)}) {
    auto v = Decode(text);
    ASSERT_FALSE(v.ok()) << v.value().dump(-1, ' ', true, json::Value::error_handler_t::replace);
    EXPECT_NE(errors::Text(v.err()).find("control characters are not allowed"), std::string::npos)
        << errors::Text(v.err());
  }
}

TEST(Decode, LargeDocument) {
  std::string text;
  text.reserve(11 << 20);
  int i = 0;
  while (text.size() < (10u << 20)) {
    text += "- name: item" + std::to_string(i) + "\n  values: [1, 2.5, yes, 'q']\n";
    ++i;
  }
  auto v = Decode(text);
  ASSERT_TRUE(v.ok()) << errors::Text(v.err());
  ASSERT_EQ(v.value().size(), static_cast<std::size_t>(i));
  EXPECT_EQ(v.value()[static_cast<std::size_t>(i - 1)]["name"], "item" + std::to_string(i - 1));
}

}  // namespace
}  // namespace kivo::yaml
