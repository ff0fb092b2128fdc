/*
 * Holds ParseJSON to the path it replaces: the same text goes through json::Parse, the engine
 * value comes back through FromJv, and the two documents must agree. Large generated inputs then
 * press on what the reader shares between records, namely cached strings and the common list of
 * array elements. Two tests run queries over parsed input, because a string handed out twice must
 * not change in one place when a query edits it in another. The rest covers the decoded tag on
 * numbers, the texts that are refused and the nesting limit.
 */
#include "lib/jq/parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/jq/query.h"

namespace kivo::jq {
namespace {

TEST(ParseJSON, GivesWhatTheJsonReaderAndConversionGive) {
  for (const char* text : {
           "null", " true ", "false", "0", "-0", "-0.0", "0.5", "-12", "1e6", "1E+2", "2.5e-3",
           "123456789012345678901234567890", "1.7976931348623157e308", "[]", "{}", "[[[]]]",
           R"("")", R"("plain")", R"("tab\tnew\nquote\"slash\/back\\")", R"("\u00e9\u2211\ud83d\ude00")",
           R"("é ∑ 😀")", R"("\u0000x")", R"({"b":1,"a":[true,null,{"c":"d"}],"":""})",
           R"({"k":1,"k":2})", " \n\t[1 , 2 ,\r\n3] \n", "[[],[1,[2,[]]],{\"a\":[[]]},[\"x\",\"x\"]]", "\"\xff\"", "[\"a\xc3\", \"\xe2\x82\"]",
       }) {
    auto ours = ParseJSON(text);
    ASSERT_TRUE(ours.ok()) << text;
    auto reference = json::Parse(text);
    ASSERT_TRUE(reference.ok()) << text;
    auto back = FromJv(ours.value());
    ASSERT_TRUE(back.ok()) << text;
    // Equality takes -0.0 and 0.0 as the same number, and an integer as equal to a double of the
    // same value, so the two printed forms are compared as well.
    EXPECT_EQ(back.value(), reference.value()) << text;
    EXPECT_EQ(json::PlainText(back.value()), json::PlainText(reference.value())) << text;
    EXPECT_EQ(json::Marshal(back.value()), json::Marshal(reference.value())) << text;
  }
}

// The reader gives the value that the JSON library's reader gives.
void ExpectTheJsonReadersValue(const std::string& text) {
  auto ours = ParseJSON(text);
  // A failed ASSERT returns from this helper alone, not from the test that called it, so callers
  // make it their last step.
  ASSERT_TRUE(ours.ok());
  auto reference = json::Parse(text);
  ASSERT_TRUE(reference.ok());
  auto back = FromJv(ours.value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), reference.value());
}

// Keys repeat across records, are many, empty, escaped, long or hold NUL: each object
// must still end up with exactly its own keys.
TEST(ParseJSON, RepeatedKeysReadAsTheJsonReaderReadsThem) {
  // At 100 bytes this key is over the cache's limit of 64, so it is made anew for each record.
  const std::string longKey(100, 'k');
  std::string text = "[";
  for (int i = 0; i < 3000; i++) {
    if (i > 0) text += ',';
    // The numbered keys run from k0 to k1499 and then repeat. That is more keys than the cache's
    // 1024 slots, so some must share a slot and push each other out. The escaped key decodes to
    // "Ab", which must stay apart from "A", and the key with a NUL must be compared by its length,
    // not up to the NUL.
    text += R"({"id":)" + std::to_string(i) + R"(,"":0,"A":1,"\u0041b":2,"x\u0000y":3,")" + longKey +
            R"(":4,"k)" + std::to_string(i % 1500) + R"(":5})";
  }
  text += "]";
  ExpectTheJsonReadersValue(text);
}

// Short values repeat across records as keys do, and lists of every length nest in lists:
// each value must still be exactly its own.
TEST(ParseJSON, RepeatedValuesAndNestedListsReadAsTheJsonReaderReadsThem) {
  std::string text = "[";
  for (int i = 0; i < 3000; i++) {
    std::string tail;  // lists of 1 to 20 numbers
    for (int j = 0; j < i % 20; j++) tail += "," + std::to_string(j);
    if (i > 0) text += ',';
    // The inner lists close while elements of the outer ones still wait on the same shared list,
    // so each must take just its own tail. With i = 19 the longest holds 3 and then 0 to 18,
    // twenty numbers, which is past the engine's default room of sixteen.
    text += R"({"state":"s)" + std::to_string(i % 3) + R"(","name":"n)" + std::to_string(i) +
            R"(","same":"same","lists":[[],[")" + std::to_string(i % 2) + R"("],[[1,2],[3)" + tail +
            R"(]],"\u0041",[[[]]]]})";
  }
  text += "]";
  ExpectTheJsonReadersValue(text);
}

TEST(ParseJSON, ASharedValueChangedByAQueryStaysTheSameElsewhere) {
  auto input = ParseJSON(R"([{"s":"v","t":["v","v"]},{"s":"v","t":["v"]}])");
  ASSERT_TRUE(input.ok());
  auto query = Query::Parse(R"(.[0].s += "!" | .[0].t[1] |= ascii_upcase | map([.s, .t[]]))");
  ASSERT_TRUE(query.ok());
  // The run gets its own reference and input keeps another, which the last check reads to see that
  // the edits did not reach the original.
  Results results = query.value()->Run(input.value());
  json::Value result;
  errors::Error err;
  ASSERT_EQ(results.Next(result, err), Results::Step::Value);
  EXPECT_EQ(json::Marshal(result), R"([["v!","v","V"],["v","v"]])");
  EXPECT_EQ(results.Next(result, err), Results::Step::End);
  EXPECT_FALSE(err);
  EXPECT_EQ(json::Marshal(FromJv(input.value()).value()), R"([{"s":"v","t":["v","v"]},{"s":"v","t":["v"]}])");
}

TEST(ParseJSON, ASharedKeyChangedByAQueryStaysTheSameElsewhere) {
  auto input = ParseJSON(R"([{"k":1},{"k":2}])");
  ASSERT_TRUE(input.ok());
  // The commas give three results from one input. The second shows the plain keys again after the
  // first has appended to them.
  auto query = Query::Parse(R"(map(keys_unsorted[0] + "!"), map(keys_unsorted[0]), map(to_entries | .[0].key |= ascii_upcase))");
  ASSERT_TRUE(query.ok());
  Results results = query.value()->Run(input.value());
  std::vector<std::string> texts;
  json::Value result;
  errors::Error err;
  while (results.Next(result, err) == Results::Step::Value) texts.push_back(json::Marshal(result));
  EXPECT_EQ(texts, (std::vector<std::string>{R"(["k!","k!"])", R"(["k","k"])",
                                             R"([[{"key":"K","value":1}],[{"key":"K","value":2}]])"}));
  EXPECT_FALSE(err);
}

TEST(ParseJSON, NumbersAreTaggedAsDecoded) {
  auto parsed = ParseJSON("[1e6, 3]");
  ASSERT_TRUE(parsed.ok());
  // jv_array_get consumes the array it is given, so it gets a copy and parsed stays usable below.
  Jv first(jv_array_get(parsed.value().copy(), 0));
  EXPECT_TRUE(IsDecodedNumber(first.get()));
  // Without the tag, 1e6 would come back as an integer and print as 1000000.
  EXPECT_EQ(json::PlainText(FromJv(parsed.value()).value()), "[1e+06 3]");
}

TEST(ParseJSON, RefusesWhatIsNotOneStrictJsonText) {
  // Besides broken syntax, this includes lone surrogate escapes, a raw tab inside a string, text
  // after a complete value, and 1e400, which is correct JSON grammar but too large for a double.
  for (const char* text : {
           "", "   ", "nul", "tru", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "{a:1}", "01", "1.",
           ".5", "-", "+1", "1e", "1e+", "[1", "{", "\"open", "\"bad \\x escape\"", "\"\\u12\"",
           "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"tab\there\"", "1 2", "{} x",
           "1e400", "NaN", "Infinity", "'single'",
       }) {
    EXPECT_FALSE(ParseJSON(text).ok()) << text;
  }
}

TEST(ParseJSON, NestingBeyondTheLimitIsRefused) {
  const std::string fits = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(ParseJSON(fits).ok());
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(ParseJSON(deep).ok());
  // Reading stops at the first bracket past the limit, so the list of open levels grows no longer
  // than kMaxDepth.
  const std::string veryDeep(1000000, '[');
  EXPECT_FALSE(ParseJSON(veryDeep).ok());
}

}  // namespace
}  // namespace kivo::jq
