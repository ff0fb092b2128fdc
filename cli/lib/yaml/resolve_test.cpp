#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/yaml/yaml.h"

namespace kivo::yaml {
namespace {

using json::Value;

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
    ExpectSame(t, ResolvePlain(t), t);
  }
}

TEST(ResolvePlain, Integers) {
  struct Case {
    const char* text;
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
      {"9223372036854775807", std::int64_t{9223372036854775807}},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::uint64_t{9223372036854775808u}},
      {"18446744073709551615", std::uint64_t{18446744073709551615u}},
      {"0xffffffffffffffff", std::uint64_t{18446744073709551615u}},
      // Decimal integers beyond 64 bits are numbers still, as doubles.
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775808.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : cases) ExpectSame(c.text, ResolvePlain(c.text), c.want);
}

TEST(ResolvePlain, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"1.5", 1.5},     {"-2.25", -2.25}, {"+3.0", 3.0},    {"0.0", 0.0},    {"-0.0", -0.0},
      {"1.", 1.0},      {"0.", 0.0},      {".5", 0.5},      {"-.5", -0.5},    {"1e3", 1000.0}, {"1E3", 1000.0},
      {"1e+06", 1e6},   {"1.5e-05", 1.5e-5}, {"-1.2E+2", -120.0}, {"6.02e23", 6.02e23},
      {"1_000.5", 1000.5}, {"1e-400", 0.0},   {"4.9e-324", 5e-324},
      {".inf", inf},    {".Inf", inf},    {".INF", inf},    {"+.inf", inf},  {"-.inf", -inf},
      {"-.Inf", -inf},  {"-.INF", -inf},
  };
  for (const auto& c : cases) ExpectSame(c.text, ResolvePlain(c.text), c.want);
  for (const char* t : {".nan", ".NaN", ".NAN"}) {
    const Value v = ResolvePlain(t);
    ASSERT_TRUE(v.is_number_float()) << t;
    EXPECT_TRUE(std::isnan(v.get<double>())) << t;
  }
}

TEST(ResolvePlain, LookalikesStayStrings) {
  for (const char* t : {"0x", "0xg", "0b", "0b2", "08", "09.x", "_1", "1__0x", "--1", "+-1",
                        "1e", "1e+", "e3", ".", "-.", "..5", "1.2.3", "1,000", "1 000", "0o17",
                        "-.nan", "+.nan", ".infinity", "inf", "NaN", "Infinity", "1e400",
                        "-1e400", "0x1_0000_0000_0000_0000", "12abc", "3.99x", "1:20",
                        "2001-12-14", "0e", "a1", "-", "+"}) {
    ExpectSame(t, ResolvePlain(t), t);
  }
}

// A scalar the quick test calls text is text; everything typed is left to ResolvePlain.
TEST(PlainIsText, NeverSaysTextOfATypedScalar) {
  for (const char* t : {"", "~", "null", "NULL", "y", "yes", "On", "OFF", "False", "0x10", "-1", "+.5", "1_000",
                        ".inf", "-.inf", ".nan", "3.99", "0b101", "010", "1e3"}) {
    EXPECT_FALSE(PlainIsText(t)) << t;
  }
  for (const char* t : {"hello world", "counter", "/bin/true", "File command 1", "nothing", "offline", "Yesterday"}) {
    EXPECT_TRUE(PlainIsText(t)) << t;
    EXPECT_TRUE(ResolvePlain(t).is_string()) << t;
  }
}

}  // namespace
}  // namespace kivo::yaml
