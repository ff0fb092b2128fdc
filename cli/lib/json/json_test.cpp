/*
 * Pins down the exact behaviour of Parse, Marshal and PlainText, mostly through tables of inputs
 * and expected results. The Parse tests cover number types, structure, strictness, damaged UTF-8
 * and the depth limit. The Marshal and PlainText tests cover number layout, escapes, key order and
 * deep values, and one test feeds Marshal's output back to Parse. The two encoders differ on
 * purpose for the same value, so an expectation from one table does not carry over to the other.
 */
#include "lib/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kivo::json {
namespace {

Value MustParse(std::string_view text) {
  auto r = Parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << errors::Text(r.err());
  return r.value();
}

// Integers must come back as doubles even where they fit an integer type. The cases include the
// extremes of the 64-bit types and one number too long for either, so each way the parser reports
// a number is met.
TEST(Parse, EveryNumberIsADouble) {
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"0", 0},
      {"-7", -7},
      {"3", 3},
      {"1.5", 1.5},
      {"1e3", 1000},
      {"-0.0", -0.0},
      {"9007199254740993", 9007199254740992.0},  // rounds like any double
      {"18446744073709551615", 18446744073709551615.0},
      {"-9223372036854775808", -9223372036854775808.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    const Value v = MustParse(c.text);
    ASSERT_TRUE(v.is_number_float()) << c.text << " parsed as " << v.type_name();
    EXPECT_EQ(v.get<double>(), c.value) << c.text;
    // Equality cannot tell -0.0 from 0, so the sign bit is compared separately.
    EXPECT_EQ(std::signbit(v.get<double>()), std::signbit(c.value)) << c.text;
  }
  // Numbers inside arrays and objects must follow the same rule as one at the top level.
  const Value nested = MustParse(R"({"a":[1,{"b":2}],"c":-3})");
  EXPECT_TRUE(nested["a"][0].is_number_float());
  EXPECT_TRUE(nested["a"][1]["b"].is_number_float());
  EXPECT_TRUE(nested["c"].is_number_float());
}

TEST(Parse, ValuesAndStructure) {
  const Value v = MustParse(" {\"s\":\"x\\u003c\\n\",\"t\":true,\"n\":null,\"l\":[],\"o\":{}} ");
  EXPECT_EQ(v["s"], "x<\n");
  EXPECT_EQ(v["t"], true);
  EXPECT_TRUE(v["n"].is_null());
  EXPECT_TRUE(v["l"].is_array());
  EXPECT_TRUE(v["o"].is_object());
  // A repeated key keeps the last value.
  EXPECT_EQ(MustParse(R"({"a":"first","a":"last"})")["a"], "last");
}

// Each text breaks one rule of strict JSON: missing or cut-off input, trailing commas, comments,
// loose number forms, a raw tab in a string, or a second value after the first.
TEST(Parse, RefusesWhatIsNotOneStrictDocument) {
  const char* cases[] = {
      "", "   ", "{", "[1,]", "{\"a\":1,}", "{a:1}", "'x'", "[1] [2]", "1 x", "tru", "nul",
      "01", "1.", ".5", "+1", "NaN", "Infinity", "\"\t\"", "[1] // c", "/* c */ 1", "\"\\x\"",
      "{\"a\" 1}",
  };
  for (const char* text : cases) {
    auto r = Parse(text);
    EXPECT_FALSE(r.ok()) << "accepted: " << text;
    // A failed EXPECT does not end the test, so the error is looked at only when there is one.
    if (!r.ok()) {
      // The library's exception tag is not part of the message.
      EXPECT_EQ(r.err().Message().find("[json.exception"), std::string::npos) << r.err().Message();
      EXPECT_FALSE(r.err().Message().empty());
    }
  }
  // Finding "parse error" at position 0 shows that nothing is left in front of the message once
  // the tag is removed.
  EXPECT_EQ(Parse("[1] [2]").err().Message().find("parse error"), 0u)
      << Parse("[1] [2]").err().Message();
}

TEST(Parse, InvalidUtf8ReadsAsReplacementCharacter) {
  // The literal is split after \xff because b is also a hex digit and would be read as part of the
  // escape. The cut-off sequence e2 82 gives two replacement characters, one for each byte.
  const Value v = MustParse("[\"a\xff" "b\", \"\xe2\x82\"]");
  EXPECT_EQ(v[0], "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(v[1], "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Parse, NestingLimit) {
  // Arrays only, opened and closed depth times: 2 gives "[[]]".
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_TRUE(Parse(nested(kMaxDepth)).ok());
  // One level more than the accepted text above, so the two checks fix the limit exactly at
  // kMaxDepth.
  auto deep = Parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.err().Message(), "exceeded max depth");
  // Far beyond the limit, and unterminated: still an error, no crash.
  EXPECT_FALSE(Parse(std::string(100000, '[')).ok());
  // The second brace stands where a key must come, so this fails on syntax at the first level,
  // whereas the run of '[' is valid until the depth limit stops it.
  EXPECT_FALSE(Parse(std::string(100000, '{')).ok());
}

// Doubles switch to exponent form below 1e-6 and from 1e21 up, and the cases sit on both sides of
// each edge: 1e20 is written out in full, 1e21 is not. Integers are written in full whatever their
// size.
TEST(Marshal, Scalars) {
  struct Case {
    Value value;
    std::string text;
  } cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {std::int64_t{-42}, "-42"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {100.0, "100"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e6, "1000000"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-1.25e-9, "-1.25e-9"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.value), c.text) << c.text;
}

// The comparison is exact, with no tolerance, since the shortest digits must still name the same
// double. Only finite values fit here: NaN and the infinities are written as null and would not
// come back as numbers.
TEST(Marshal, DoublesReadBackExactly) {
  const double values[] = {0.1, 0.2 + 0.1, 1e-5, 123.456, 2.2250738585072014e-308, 4.35e15,
                           9007199254740993.0, 6.02214076e23, 299792458.0, -1e-300};
  for (double v : values) {
    const std::string text = Marshal(Value(v));
    auto back = Parse(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back.value().get<double>(), v) << text;
  }
}

TEST(Marshal, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\0\x01\x08\x0c\x1b\x1f", 6), R"("\u0000\u0001\u0008\u000c\u001b\u001f")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xA7", "\"\\u2028|\\u2029|\xE2\x80\xA7\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD stays as it is
      {"a\xff", R"("a\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},       // cut-off sequence: one per byte
      {"\xC0\x80", R"("\ufffd\ufffd")"},       // overlong NUL
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80x", R"("\ufffdx")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(Value(c.in)), c.out) << c.out;
}

// Members are added out of order to show the sorting by bytes: the empty key first, then "Alpha"
// (0x41), "a<" before "alpha" because 0x3c is below 0x6c, "zeta", and last the key that starts
// with 0xC3.
TEST(Marshal, ContainersCompactAndSorted) {
  Value v = Value::object();
  v["zeta"] = 1.0;
  v["Alpha"] = Value::array({true, nullptr, "x"});
  v["alpha"] = Value::object();
  v["\xC3\xA9"] = Value::array();
  v["a<"] = "b";
  v[""] = 0.5;
  EXPECT_EQ(Marshal(v),
            R"({"":0.5,"Alpha":[true,null,"x"],"a\u003c":"b","alpha":{},"zeta":1,)"
            "\"\xC3\xA9\":[]}");
  EXPECT_EQ(Marshal(MustParse(R"({"b":{"d":[1,2],"c":3},"a":[]})")),
            R"({"a":[],"b":{"c":3,"d":[1,2]}})");
}

TEST(Marshal, DeepNestingDoesNotExhaustTheStack) {
  Value v = Value::array();
  // Built by hand because Parse refuses nesting beyond kMaxDepth. Moving v keeps each round from
  // copying the whole nest made so far.
  for (int i = 0; i < 200000; ++i) v = Value::array({std::move(v)});
  const std::string text = Marshal(v);
  // The first array plus 200000 wrappers make 200001 arrays, each adding one opening and one
  // closing bracket.
  EXPECT_EQ(text.size(), 2u * 200001);
  EXPECT_EQ(text.substr(0, 3), "[[[");
  EXPECT_EQ(PlainText(v).size(), 2u * 200001);
}

// The type decides the form: the integer 1000000 is written in full, while the double 1e6 becomes
// "1e+06". For doubles the edges lie between 0.0001 and 0.00001, and between 999999 and 1e6.
TEST(PlainText, Scalars) {
  struct Case {
    Value value;
    std::string text;
  } cases[] = {
      {nullptr, "<nil>"},
      {true, "true"},
      {false, "false"},
      {"", ""},
      {"a \"quoted\" \\ <b>\n", "a \"quoted\" \\ <b>\n"},
      {std::int64_t{1000000}, "1000000"},
      {std::int64_t{-3}, "-3"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {3.0, "3"},
      {-2.0, "-2"},
      {1.5, "1.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {100000.0, "100000"},
      {123456.0, "123456"},
      {999999.0, "999999"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {-1234567.0, "-1.234567e+06"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainText(c.value), c.text) << c.text;
}

// Strings carry no quotes inside containers, so "a b" in a list looks like two elements and the
// text cannot be parsed back. Keys sort by byte here too: "B" (0x42), "_" (0x5f), "a" (0x61).
TEST(PlainText, ContainersNestBare) {
  struct Case {
    std::string json;
    std::string text;
  } cases[] = {
      {"[]", "[]"},
      {"{}", "map[]"},
      {"[1,\"a b\",null,true]", "[1 a b <nil> true]"},
      {R"({"name":"a","n":3})", "map[n:3 name:a]"},
      {R"({"b":[1e6,{"y":null,"x":[]}],"a":{}})", "map[a:map[] b:[1e+06 map[x:[] y:<nil>]]]"},
      {R"({"B":1,"a":2,"_":3})", "map[B:1 _:3 a:2]"},
      {R"([["x"],[]])", "[[x] []]"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainText(MustParse(c.json)), c.text) << c.json;
}

}  // namespace
}  // namespace kivo::json
