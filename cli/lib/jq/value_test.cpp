/*
 * Exercises the conversion between JSON values and engine values in both directions. Values are
 * parsed or built by hand, passed through ToJv, and read back with FromJv, mostly by way of
 * RoundTrip. The number tests turn on the tag that tells decoded numbers from computed ones, and
 * the remaining tests cover what the conversions refuse.
 */
#include "lib/jq/value.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::jq {
namespace {

json::Value MustParse(const std::string& text) {
  auto parsed = json::Parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << errors::Text(parsed.err());
  return parsed.value();
}

json::Value RoundTrip(const json::Value& value) {
  auto converted = ToJv(value);
  EXPECT_TRUE(converted.ok()) << errors::Text(converted.err());
  auto back = FromJv(converted.value());
  EXPECT_TRUE(back.ok()) << errors::Text(back.err());
  return back.value();
}

TEST(JvConversion, DecodedValuesComeBackUnchangedWithDoublesStayingDoubles) {
  for (const char* text : {
           "null", "true", "false", "0", "-0.0", "1e6", "1.5", "-2", "1e300", "[]", "{}",
           R"("")", R"("a\u0000b")", R"("é ∑ 😀")", R"([1,[2,[3,{"k":[]}]]])",
           R"({"b":1,"a":{"z":null,"":"empty key"}})",
       }) {
    json::Value value = MustParse(text);
    json::Value back = RoundTrip(value);
    EXPECT_EQ(back, value) << text;
    // The text is compared too because nlohmann's == holds an integer equal to a double of the
    // same value, and -0.0 equal to 0. A lost tag on 1e6 would only show here, as "1000000" in
    // place of "1e+06".
    EXPECT_EQ(json::PlainText(back), json::PlainText(value)) << text;
  }
}

TEST(JvConversion, IntegersStayIntegersWithinTheExactRange) {
  EXPECT_EQ(RoundTrip(json::Value(std::int64_t{42})).type(), json::Value::value_t::number_integer);
  EXPECT_EQ(RoundTrip(json::Value(std::int64_t{-9007199254740992})),
            json::Value(std::int64_t{-9007199254740992}));
  // Beyond 2^53 the engine's double cannot stand for one integer: it comes back a double.
  json::Value big = RoundTrip(json::Value(std::int64_t{1} << 60));
  EXPECT_TRUE(big.is_number_float());
  // A power of two has an exact double, so 2^60 keeps its value and only its type changes.
  EXPECT_DOUBLE_EQ(big.get<double>(), 1152921504606846976.0);
}

TEST(JvConversion, EngineNumbersAreIntegersUnlessTheyCameFromDecodedJson) {
  Jv computed(jv_number(1000000));
  EXPECT_FALSE(IsDecodedNumber(computed.get()));
  EXPECT_EQ(json::PlainText(FromJv(computed).value()), "1000000");

  auto decoded = ToJv(MustParse("1e6"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(IsDecodedNumber(decoded.value().get()));
  EXPECT_EQ(json::PlainText(FromJv(decoded.value()).value()), "1e+06");

  EXPECT_EQ(json::PlainText(FromJv(Jv(jv_number(0.25))).value()), "0.25");
}

// Wraps an empty array depth - 1 times: 1 gives [], 3 gives [[[]]].
json::Value Nested(int depth) {
  json::Value v = json::Value::array();
  for (int i = 1; i < depth; i++) {
    json::Value outer = json::Value::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST(JvConversion, NestingIsBoundedInsteadOfExhaustingTheStack) {
  EXPECT_TRUE(ToJv(Nested(kMaxDepth)).ok());
  auto tooDeep = ToJv(Nested(kMaxDepth + 2));
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_TRUE(errors::Is(tooDeep.err(), ErrTooDeep));

  Jv deep(jv_array());
  // jv_array_append consumes both arguments, so release() must hand over the inner array or it
  // would be freed twice.
  for (int i = 0; i < kMaxDepth + 2; i++) deep = Jv(jv_array_append(jv_array(), deep.release()));
  auto back = FromJv(deep);
  ASSERT_FALSE(back.ok());
  EXPECT_TRUE(errors::Is(back.err(), ErrTooDeep));
}

TEST(JvConversion, InvalidEngineValuesAreErrorsNotValues) {
  EXPECT_FALSE(FromJv(Jv(jv_invalid())).ok());
  EXPECT_FALSE(FromJv(Jv(jv_invalid_with_msg(jv_string("x")))).ok());
}

}  // namespace
}  // namespace kivo::jq
