/*
 * Feeds scalar texts to ResolvePlain and compares the JSON value that comes back, its type
 * included, with one written out by hand. The tables go through ExpectSame, except for NaN, which
 * needs a check of its own. The later tests look at the step before a value exists: ClassifyPlain,
 * which picks a type by pattern, and the shortcuts PlainIsNull, PlainIsNonFinite and PlainIsText,
 * which must not contradict it. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/yaml/yaml.h"

namespace kivo::yaml {
namespace {

using json::Value;

// The type is compared on its own so that an integer 90 cannot pass for a double 90.0. The sign
// bit is compared because -0.0 == 0.0 holds for doubles, and a lost minus would otherwise go
// unnoticed.
void ExpectSame(const std::string& text, const Value& got, const Value& want) {
  EXPECT_EQ(got.type(), want.type()) << "'" << text << "' -> " << got.dump();
  EXPECT_EQ(got, want) << "'" << text << "' -> " << got.dump();
  if (got.is_number_float() && want.is_number_float()) {
    EXPECT_EQ(std::signbit(got.get<double>()), std::signbit(want.get<double>())) << text;
  }
}

TEST(ResolvePlain, NullsAndBooleans) {
  for (const char* t : {"", "~", "null", "Null", "NULL"}) ExpectSame(t, ResolvePlain(t), nullptr);
  for (const char* t : {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    ExpectSame(t, ResolvePlain(t), true);
  }
  for (const char* t : {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
    ExpectSame(t, ResolvePlain(t), false);
  }
  // Other spellings are strings.
  for (const char* t : {"nULL", "NUll", "yEs", "tRUE", "oN", "nil", "None", "yes!", "t", "f", "Nope"}) {
    // "None" and "Nope" pass the first-letter filter in ClassifyPlain and fail only at the
    // comparison of whole words, while "yes!" shows that a typed word followed by more text is not
    // matched.
    ExpectSame(t, ResolvePlain(t), t);
  }
}

TEST(ResolvePlain, Integers) {
  struct Case {
    std::string text;
    // The C++ type of the wanted number matters: 9223372036854775807 is the last signed result,
    // one more turns unsigned, and 18446744073709551616 no longer fits 64 bits and becomes a
    // double. On the negative side -9223372036854775809 is already a double. In base 60,
    // "190:20:30" is (190 * 60 + 20) * 60 + 30 = 685230.
    Value want;
  } cases[] = {
      {"0", std::int64_t{0}},
      {"-0", std::int64_t{0}},
      {"+0", std::int64_t{0}},
      {"42", std::int64_t{42}},
      {"-17", std::int64_t{-17}},
      {"+17", std::int64_t{17}},
      {"1_000_000", std::int64_t{1000000}},
      {"1_", std::int64_t{1}},
      {"0x10", std::int64_t{16}},
      {"0xfF", std::int64_t{255}},
      {"-0x1_0", std::int64_t{-16}},
      {"0b101", std::int64_t{5}},
      {"-0b1_1", std::int64_t{-3}},
      {"010", std::int64_t{8}},
      {"0_17", std::int64_t{15}},
      {"-010", std::int64_t{-8}},
      {"00", std::int64_t{0}},
      {"0_", std::int64_t{0}},
      {"9223372036854775807", std::int64_t{9223372036854775807}},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::uint64_t{9223372036854775808u}},
      {"18446744073709551615", std::uint64_t{18446744073709551615u}},
      {"0xffffffffffffffff", std::uint64_t{18446744073709551615u}},
      // Base 60.
      {"1:30", std::int64_t{90}},
      {"1:20", std::int64_t{80}},
      {"190:20:30", std::int64_t{685230}},
      {"-1_0:0:5", std::int64_t{-36005}},
      {"+12:30", std::int64_t{750}},
      // Integers beyond 64 bits are numbers still, as doubles.
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775808.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0x1_0000_0000_0000_0000", 18446744073709551616.0},
      {"0b1" + std::string(64, '0'), 18446744073709551616.0},
      {"-02" + std::string(21, '0'), -18446744073709551616.0},
  };
  for (const auto& c : cases) ExpectSame(c.text, ResolvePlain(c.text), c.want);
}

// "1.0e-400" is too small for a double and rounds to zero instead of turning into text. In
// "-0:30.5" the sign is applied after the parts are summed, so the leading zero does not lose it
// and the result is -30.5.
TEST(ResolvePlain, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"1.5", 1.5},     {"-2.25", -2.25}, {"+3.0", 3.0},    {"0.0", 0.0},    {"-0.0", -0.0},
      {"1.", 1.0},      {"0.", 0.0},      {".5", 0.5},      {"-.5", -0.5},   {"1.0e+06", 1e6},
      {"1.5e-05", 1.5e-5}, {"-1.2E+2", -120.0}, {"6.02e+23", 6.02e23}, {"1_000.5", 1000.5},
      {"1.0_5", 1.05},  {"._5", 0.5},     {"1.0e-400", 0.0}, {"4.9e-324", 5e-324},
      // Base 60, the last part with a fraction.
      {"12:30:45.5", 45045.5}, {"190:20:30.15", 685230.15}, {"-0:30.5", -30.5}, {"1:30.", 90.0},
      {".inf", inf},    {".Inf", inf},    {".INF", inf},    {"+.inf", inf},  {"-.inf", -inf},
      {"-.Inf", -inf},  {"-.INF", -inf},
  };
  for (const auto& c : cases) ExpectSame(c.text, ResolvePlain(c.text), c.want);
  // NaN compares unequal to itself, so ExpectSame would fail even on a right result.
  for (const char* t : {".nan", ".NaN", ".NAN"}) {
    const Value v = ResolvePlain(t);
    ASSERT_TRUE(v.is_number_float()) << t;
    EXPECT_TRUE(std::isnan(v.get<double>())) << t;
  }
}

// Each text breaks a pattern at one point. "08" has a digit outside base 8 and no point that would
// make it a float, "1:60" has a group above 59, and "0:30" starts with a zero, which IsInt reads
// as octal, where no colon may follow.
TEST(ResolvePlain, LookalikesStayStrings) {
  for (const char* t : {"0x", "0xg", "0b", "0b2", "08", "09.x", "_1", "1__0x", "--1", "+-1",
                        "1e", "1e+", "e3", "-.", "..5", "1,000", "1 000", "0o17",
                        "+.nan", ".infinity", "inf", "NaN", "Infinity", "12abc", "3.99x",
                        "0e", "a1", "-", "+", "0:30", "1:60", "1:5:", "1::5", "a:30",
                        // A float needs a point, and its exponent a sign.
                        "1e3", "1E3", "1e+06", "1.5e3", "6.02e23", "1e400", "-1e400", "1e-400"}) {
    ExpectSame(t, ResolvePlain(t), t);
  }
}

// Texts the table types but that have no value as a number or are not read as one: strings
// to the reader, quoted by the writer.
TEST(ClassifyPlain, OneTableForReadingAndWriting) {
  // Type and value are separate answers. "0x_" matches the integer pattern but has no digits left
  // once the underscores are dropped, and "1.0e+400" is a float too large for a double, so both
  // resolve to their own text. A date alone needs two-digit month and day, which makes "2001-1-5"
  // a string, though the same date followed by a time is a timestamp.
  struct Case {
    const char* text;
    PlainType type;
    bool text_value;  // ResolvePlain gives the text itself
  } cases[] = {
      {"~", PlainType::kNull, false},          {"Off", PlainType::kBool, false},
      {"0b1_0", PlainType::kInt, false},       {"1:30", PlainType::kInt, false},
      {"0x_", PlainType::kInt, true},          {"0b_", PlainType::kInt, true},
      {"1.5", PlainType::kFloat, false},       {"12:30:45.5", PlainType::kFloat, false},
      {".nan", PlainType::kFloat, false},      {"-.nan", PlainType::kStr, true},
      {".", PlainType::kFloat, true},          {"1.2.3", PlainType::kFloat, true},
      {"-._", PlainType::kFloat, true},        {"1.0e+400", PlainType::kFloat, true},
      {"2001-12-14", PlainType::kTimestamp, true},
      {"2001-12-14t21:59:43.10-05:00", PlainType::kTimestamp, true},
      {"2001-12-14 21:59:43.10 -5", PlainType::kTimestamp, true},
      {"2001-12-15T02:59:43.1Z", PlainType::kTimestamp, true},
      {"2001-12-15 2:59:43", PlainType::kTimestamp, true},
      {"2001-1-5 2:59:43 Z", PlainType::kTimestamp, true},
      {"2001-1-5", PlainType::kStr, true},     {"2001-12-14T", PlainType::kStr, true},
      {"2001-12-14 21:59", PlainType::kStr, true}, {"2001-12-14 21:59:43 +", PlainType::kStr, true},
      {"<<", PlainType::kMerge, true},         {"=", PlainType::kValue, true},
      {"1e3", PlainType::kStr, true},          {"hello", PlainType::kStr, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyPlain(c.text), c.type) << c.text;
    const Value v = ResolvePlain(c.text);
    EXPECT_EQ(v.is_string() && v == c.text, c.text_value) << c.text << " -> " << v.dump();
  }
  // PlainIsNull looks straight into the table of null words, without the length and first-letter
  // filters of ClassifyPlain, so the two paths are held against each other here.
  for (const char* t : {"", "~", "null", "Null", "NULL", "nULL", "none", "~~", "0", "n"}) {
    EXPECT_EQ(PlainIsNull(t), ClassifyPlain(t) == PlainType::kNull) << t;
  }
  for (const char* t : {".inf", "-.Inf", "+.INF", ".nan", ".NaN"}) EXPECT_TRUE(PlainIsNonFinite(t)) << t;
  // "1.0e+400" is typed as a float but has no value, so it counts as text and not as an infinity.
  for (const char* t : {"1.5", "-.nan", "1.0e+400", "inf", "x"}) EXPECT_FALSE(PlainIsNonFinite(t)) << t;
}

// A scalar the quick test calls text is text; everything typed is left to ResolvePlain.
TEST(PlainIsText, NeverSaysTextOfATypedScalar) {
  // False from PlainIsText means only that the text may be typed: "1e3" is in this list although
  // it resolves to a string. "False" has five characters, the longest a typed word can be, so a
  // lower limit in MayBeTyped would fail here.
  for (const char* t : {"", "~", "null", "NULL", "y", "yes", "On", "OFF", "False", "0x10", "-1", "+.5", "1_000",
                        ".inf", "-.inf", ".nan", "3.99", "0b101", "010", "1e3", "1:30",
                        "2001-12-14", "<<", "="}) {
    EXPECT_FALSE(PlainIsText(t)) << t;
  }
  // "nothing", "offline" and "Yesterday" start like null or boolean words and are ruled out by
  // their length alone.
  for (const char* t : {"hello world", "counter", "/bin/true", "File command 1", "nothing", "offline", "Yesterday"}) {
    EXPECT_TRUE(PlainIsText(t)) << t;
    EXPECT_TRUE(ResolvePlain(t).is_string()) << t;
  }
}

}  // namespace
}  // namespace kivo::yaml
