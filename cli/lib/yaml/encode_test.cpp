#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "lib/yaml/yaml.h"

namespace kivo::yaml {
namespace {

std::string MustYAML(const std::string& json) {
  auto r = JSONToYAML(json);
  EXPECT_TRUE(r.ok()) << json << " -> " << errors::Text(r.err());
  return r.ok() ? r.value() : "";
}

TEST(JSONToYAML, Layout) {
  struct Case {
    std::string json;
    std::string yaml;
  } cases[] = {
      {"", "null\n"},
      {"null", "null\n"},
      {"  \n", "null\n"},
      {"true", "true\n"},
      {"\"text\"", "text\n"},
      {"[]", "[]\n"},
      {"{}", "{}\n"},
      {R"({"b":1,"a":"x","c":null})", "a: x\nb: 1\nc: null\n"},
      {R"({"list":["a","b"],"map":{"k":"v","e":[]},"o":{}})",
       "list:\n- a\n- b\nmap:\n  e: []\n  k: v\no: {}\n"},
      {R"([1,[2,[3,4]],{"k":"v","l":["x"]},[]])",
       "- 1\n- - 2\n  - - 3\n    - 4\n- k: v\n  l:\n  - x\n- []\n"},
      {R"({"outer":{"items":[{"a":1,"b":{"c":[true]}}]}})",
       "outer:\n  items:\n  - a: 1\n    b:\n      c:\n      - true\n"},
      {R"({"Z":1,"a":2,"_":3,"B":4})", "B: 4\nZ: 1\n_: 3\na: 2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MustYAML(c.json), c.yaml) << c.json;
}

TEST(JSONToYAML, Numbers) {
  struct Case {
    std::string json;
    std::string yaml;
  } cases[] = {
      {"100", "100\n"},
      {"-7", "-7\n"},
      {"100.0", "100\n"},  // a double with an integral value reads back as the same number
      {"1.5", "1.5\n"},
      {"-0.0", "-0.0\n"},
      {"-0", "0\n"},
      {"1e3", "1000\n"},
      {"1000000", "1000000\n"},  // an integer stays an integer
      // A YAML 1.1 float has a point and a signed exponent.
      {"1000000.0", "1.0e+06\n"},
      {"-1e21", "-1.0e+21\n"},
      {"0.0001", "0.0001\n"},
      {"0.00001", "1.0e-05\n"},
      {"123456789.5", "1.234567895e+08\n"},
      {"18446744073709551615", "18446744073709551615\n"},
      {"123456789012345678901234567890", "1.2345678901234568e+29\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MustYAML(c.json), c.yaml) << c.json;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Encode(json::Value::array({inf, -inf, std::numeric_limits<double>::quiet_NaN()})),
            "- .inf\n- -.inf\n- .nan\n");
}

TEST(JSONToYAML, StringQuoting) {
  struct Case {
    std::string value;
    std::string yaml;  // as the value of key k
  } cases[] = {
      {"plain", "plain"},
      {"two words", "two words"},
      {"yes", "\"yes\""},
      {"No", "\"No\""},
      {"on", "\"on\""},
      {"y", "\"y\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"", "\"\""},
      {"0x10", "\"0x10\""},
      {"010", "\"010\""},
      {"1e3", "\"1e3\""},
      {"12", "\"12\""},
      {"-1.5", "\"-1.5\""},
      {".inf", "\".inf\""},
      {"1_000", "\"1_000\""},
      {"12abc", "12abc"},
      {"08", "08"},
      {" a", "\" a\""},
      {"a ", "\"a \""},
      {"a: b", "\"a: b\""},
      {"a:b", "a:b"},
      {"ends:", "\"ends:\""},
      {"#x", "\"#x\""},
      {"a #x", "\"a #x\""},
      {"a#x", "a#x"},
      {"-", "\"-\""},
      {"- x", "\"- x\""},
      {"-x", "-x"},
      {"?", "\"?\""},
      {":x", ":x"},
      {"[x]", "\"[x]\""},
      {"{x}", "\"{x}\""},
      {"*ref", "\"*ref\""},
      {"&anchor", "\"&anchor\""},
      {"!tag", "\"!tag\""},
      {"|", "\"|\""},
      {">", "\">\""},
      {"'q'", "\"'q'\""},
      {"\"dq\"", "\"\\\"dq\\\"\""},
      {"%x", "\"%x\""},
      {"@x", "\"@x\""},
      {"`x", "\"`x\""},
      {",x", "\",x\""},
      {"---", "\"---\""},
      {"...", "\"...\""},
      {"a\tb", "\"a\\tb\""},
      {"back\\slash", "back\\slash"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bell\x07", "\"bell\\u0007\""},
      {"cr\rlf", "\"cr\\rlf\""},
      {"nel\xC2\x85", "\"nel\\u0085\""},
      {"ls\xE2\x80\xA8", "\"ls\\u2028\""},
      {"\xEF\xBB\xBF" "bom", "\"\\ufeffbom\""},
      // Every text the YAML 1.1 table types: base 60, timestamps, merge and value keys, and
      // texts without a value that a reader still takes for a number.
      {"1:30", "\"1:30\""},
      {"190:20:30", "\"190:20:30\""},
      {"12:30:45.5", "\"12:30:45.5\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"2001-12-14 21:59:43.10 -5", "\"2001-12-14 21:59:43.10 -5\""},
      {"<<", "\"<<\""},
      {"=", "\"=\""},
      {"0x_", "\"0x_\""},
      {"1.2.3", "\"1.2.3\""},
      {"1.0e+400", "\"1.0e+400\""},
      // Numbers to a JSON reader, though text to YAML 1.1.
      {"1E+3", "\"1E+3\""},
      {"-0.5e7", "\"-0.5e7\""},
      // Lookalikes that stay bare.
      {"0:30", "0:30"},
      {"2001-1-5", "2001-1-5"},
      {"1.5e3x", "1.5e3x"},
      {"-.nan", "-.nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(json::Value::object({{"k", c.value}})), "k: " + c.yaml + "\n")
        << testing::PrintToString(c.value);
  }
}

TEST(JSONToYAML, KeysAreQuotedByTheSameRules) {
  EXPECT_EQ(Encode(json::Value::object({{"yes", 1}, {"a: b", 2}, {"", 3}, {"<<", 4}, {"ok", 5},
                                       {"multi\nline", 6}})),
            "\"\": 3\n\"<<\": 4\n\"a: b\": 2\n\"multi\\nline\": 6\nok: 5\n\"yes\": 1\n");
  const std::string long_key(1500, 'k');
  EXPECT_EQ(Encode(json::Value::object({{long_key, json::Value::array({1, 2})}, {"z", "v"}})),
            "? " + long_key + "\n: - 1\n  - 2\nz: v\n");
  // What counts is the length as written: escapes make this key long.
  const std::string controls(200, '\x01');
  std::string escaped;
  for (int i = 0; i < 200; ++i) escaped += "\\u0001";
  EXPECT_EQ(Encode(json::Value::object({{controls, "v"}})), "? \"" + escaped + "\"\n: v\n");
}

TEST(JSONToYAML, MultiLineStringsAsLiteralBlocks) {
  struct Case {
    json::Value value;
    std::string yaml;
  } cases[] = {
      {json::Value::object({{"k", "a\nb"}}), "k: |-\n  a\n  b\n"},
      {json::Value::object({{"k", "a\nb\n"}}), "k: |\n  a\n  b\n"},
      {json::Value::object({{"k", "a\n\nb\n\n"}}), "k: |+\n  a\n\n  b\n\n"},
      {json::Value::object({{"k", "trailing  \n  spaces "}}), "k: |-\n  trailing  \n    spaces \n"},
      {json::Value::array({"x\ny", json::Value::object({{"k", "p\nq"}})}),
       "- |-\n  x\n  y\n- k: |-\n    p\n    q\n"},
      {"top\nlevel", "|-\n  top\n  level\n"},
      // A first line that starts with a blank or a line break, or a character that needs an
      // escape, makes a quoted string.
      {json::Value::object({{"k", " lead\nx"}}), "k: \" lead\\nx\"\n"},
      {json::Value::object({{"k", "\nx"}}), "k: \"\\nx\"\n"},
      {json::Value::object({{"k", "a\r\nb"}}), "k: \"a\\r\\nb\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.value), c.yaml) << c.value.dump();
  }
}

TEST(JSONToYAML, Failures) {
  auto bad = JSONToYAML("{\"a\": [1,");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message().rfind("error converting JSON to YAML: yaml: line ", 0), 0u)
      << bad.err().Message();
}

TEST(JSONToYAML, DeepNestingDoesNotExhaustTheStack) {
  // Lists in lists open on one line, so the text stays small however deep the nesting.
  json::Value deep = json::Value::array({1});
  for (int i = 1; i < 200000; ++i) deep = json::Value::array({std::move(deep)});
  std::string want;
  for (int i = 0; i < 200000; ++i) want += "- ";
  EXPECT_EQ(Encode(deep), want + "1\n");
  // JSON nested as deep as the reader allows converts and reads back.
  const std::string nested = std::string(json::kMaxDepth, '[') + "1" + std::string(json::kMaxDepth, ']');
  auto yaml = JSONToYAML(nested);
  ASSERT_TRUE(yaml.ok()) << errors::Text(yaml.err());
  EXPECT_EQ(yaml.value().substr(0, 6), "- - - ");
}

}  // namespace
}  // namespace kivo::yaml
