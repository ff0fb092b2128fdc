/*
 * Checks YAML reading at two levels: PlainScalar directly on single texts, and YAMLDocuments on
 * whole documents. One and Refused carry most document tests, the first returning the value of a
 * single document and the second the message of an expected error. Both record a failure and still
 * return a value, so the remaining checks of a test go on.
 */
#include "appsim/yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace appsim {
namespace {

using nlohmann::json;

json One(const std::string& yaml) {
  std::vector<json> docs;
  try {
    docs = YAMLDocuments(yaml);
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << yaml << ": " << e.what();
  }
  EXPECT_EQ(docs.size(), 1u) << yaml;
  // Falls back to null when nothing was read, so that docs[0] is not taken from an empty list.
  return docs.empty() ? json() : docs[0];
}

std::string Refused(const std::string& yaml) {
  try {
    YAMLDocuments(yaml);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  ADD_FAILURE() << yaml << " was read";
  // The empty message makes the caller's search for a phrase fail as well.
  return "";
}

TEST(PlainScalarTest, TypesOfTheYAML11Repository) {
  struct Case {
    std::string text;
    json want;
  } cases[] = {
      {"~", nullptr}, {"", nullptr}, {"NULL", nullptr}, {"Yes", true}, {"off", false}, {"N", false},
      {"yES", "yES"}, {"0", 0}, {"-17", -17}, {"+1_000", 1000}, {"0b1_01", 5}, {"017", 15}, {"0_", 0},
      {"0x_1F", 31}, {"08", "08"}, {"0x_", "0x_"}, {"1:30", 90}, {"-190:20:30", -685230}, {"0:30", "0:30"},
      {"1:60", "1:60"}, {"1.5", 1.5}, {"-.5", -0.5}, {"1.", 1.0}, {"1_0.2_5", 10.25}, {"1.5e+3", 1500.0},
      {"1.5e3", "1.5e3"}, {"1e3", "1e3"}, {"1e+3", "1e+3"}, {"12:30:45.5", 45045.5}, {"0:30.5", 30.5},
      {"1.2.3", "1.2.3"}, {".", "."}, {"2001-12-14", "2001-12-14"}, {"1.0e+400", "1.0e+400"},
      {"2001-12-14t21:59:43.10-05:00", "2001-12-14t21:59:43.10-05:00"},
      {"9223372036854775808", 9223372036854775808u},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"18446744073709551616", 18446744073709551616.0}, {"0x1_0000_0000_0000_0000", 18446744073709551616.0},
  };
  for (const auto& c : cases) {
    const json got = PlainScalar(c.text);
    EXPECT_EQ(got, c.want) << "'" << c.text << "' -> " << got.dump();
    // Equality alone is too weak, because JSON numbers compare by value across types: 1 equals
    // 1.0. The type check tells signed, unsigned and floating results apart.
    EXPECT_EQ(got.type(), c.want.type()) << "'" << c.text << "' -> " << got.dump();
  }
  EXPECT_EQ(PlainScalar("-.Inf"), -std::numeric_limits<double>::infinity());
  // NaN is not equal to itself, so it cannot stand in the table and needs isnan.
  EXPECT_TRUE(std::isnan(PlainScalar(".NaN").get<double>()));
  EXPECT_EQ(PlainScalar("-.nan"), "-.nan");
}

TEST(YAMLDocumentsTest, PlainScalarsAreTypedQuotedOnesStayText) {
  struct Case {
    std::string yaml;
    json want;
  } cases[] = {
      {"a: yes", {{"a", true}}},
      {"a: Off", {{"a", false}}},
      {"a: 'yes'", {{"a", "yes"}}},
      {"a: ~", {{"a", nullptr}}},
      {"a: 42", {{"a", 42}}},
      {"a: 1.5", {{"a", 1.5}}},
      {"a: \"42\"", {{"a", "42"}}},
      {"a: hello world", {{"a", "hello world"}}},
      {"a: [x, 1]", {{"a", {"x", 1}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(One(c.yaml), c.want) << c.yaml;
}

TEST(YAMLDocumentsTest, TagsAliasesAndMerges) {
  // A quoted '12' becomes a number through its tag, while the private tag !x and the bare ! turn
  // plain digits into text.
  EXPECT_EQ(One("a: !!str 12\nb: !!int '12'\nc: !x 1\nd: ! 2\n"),
            json::parse(R"({"a": "12", "b": 12, "c": "1", "d": "2"})"));
  // The mapping's own y: 9 wins over the merged y: 2, although the merge key comes first.
  EXPECT_EQ(One("base: &b {x: 1, y: 2}\nmore: &m {z: 3}\nuse:\n  <<: [*b, *m]\n  y: 9\nlist: [*b]\n"),
            json::parse(R"({"base": {"x": 1, "y": 2}, "more": {"z": 3}, "use": {"x": 1, "y": 9, "z": 3},
                            "list": [{"x": 1, "y": 2}]})"));
  // Keys keep their written form: yes stays "yes" although it would be true as a value, and ~
  // becomes "null".
  EXPECT_EQ(One("'<<': 1\n1: a\n~: b\nyes: c\n"), json::parse(R"({"<<": 1, "1": "a", "null": "b", "yes": "c"})"));
  EXPECT_NE(Refused("a: !!int x\n").find("'x' is not a !!int"), std::string::npos);
  EXPECT_NE(Refused("a: {<<: 1}\n").find("merge key"), std::string::npos);
  EXPECT_NE(Refused("a: *nowhere\n").find("unknown anchor"), std::string::npos);
  EXPECT_NE(Refused("? [a]\n: b\n").find("not a scalar"), std::string::npos);
}

TEST(YAMLDocumentsTest, NumbersJSONCannotHoldAreRefused) {
  for (const char* yaml : {"a: .inf\n", "a: [-.INF]\n", "a: .nan\n", "a: !!float .inf\n"}) {
    EXPECT_NE(Refused(yaml).find("has no JSON form"), std::string::npos) << yaml;
  }
  EXPECT_EQ(One("a: '.inf'\n"), json::parse(R"({"a": ".inf"})"));
}

TEST(YAMLDocumentsTest, EveryDocumentAndItsErrorsWithPlace) {
  // The middle document has no content and still counts, as null.
  EXPECT_EQ(YAMLDocuments("a: 1\n---\n---\nb: 2\n"), (std::vector<json>{{{"a", 1}}, nullptr, {{"b", 2}}}));
  EXPECT_NE(Refused("a: [1\n").find("line 2"), std::string::npos);
  EXPECT_FALSE(Refused("a: \xff\n").empty());
}

TEST(YAMLDocumentsTest, HostileShapesFailInsteadOfExhaustingTheMachine) {
  // The 5000 levels are well past the limit of 1000.
  EXPECT_NE(Refused(std::string(5000, '[') + std::string(5000, ']')).find("nested deeper"), std::string::npos);
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each line lists the one before it ten times, so k would expand to 10^11 scalars. Counting
  // lists too, a has 11 nodes, b 111 and e 111111, so the budget of about a million runs out
  // within f.
  for (char c = 'b'; c <= 'k'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  EXPECT_NE(Refused(bomb).find("too many nodes"), std::string::npos);
  // A very long number is read without the matcher running out of stack.
  EXPECT_EQ(One("a: " + std::string(200000, '1') + "\n")["a"].type(), json::value_t::string);
}

}  // namespace
}  // namespace appsim
