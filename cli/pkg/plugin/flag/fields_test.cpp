/*
 * Exercises strict and lenient decoding of JSON objects into records, and the document parser
 * beneath it. Most cases take one path: the text is parsed, a local record's members are bound to
 * an ObjectFields, and the document is decoded into them, so a parse failure and a decode failure
 * reach the test as the same kind of error. An error tests true when something failed, so
 * EXPECT_FALSE around a decode means success. Many expectations compare whole messages, so
 * rewording one in the decoder breaks them.
 */
#include "pkg/plugin/flag/fields.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo::plugin::flag {
namespace {

struct Record {
  std::string text;
  bool on = false;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
  json::Value any;
  std::optional<std::int64_t> number;
};

// Binds one member for each kind of field except the custom one, which is tested on its own. The
// fields keep pointers to the members, so r must outlive every decode through f.
void bindRecord(ObjectFields& f, Record& r) {
  f.Text("text", r.text)
      .Boolean("on", r.on)
      .TextList("list", r.list)
      .TextMap("map", r.map)
      .Any("any", r.any)
      .Integer("number", r.number);
}

// Text that does not parse returns before any field is touched. Otherwise r is filled in place,
// and members whose keys are absent keep what they held, so one Record can be decoded into several
// times.
errors::Error decode(std::string_view text, Record& r, bool strict = true) {
  auto doc = ParseDocument(text);
  if (!doc.ok()) return doc.err();
  ObjectFields f("Record");
  bindRecord(f, r);
  return strict ? f.Decode(doc.value()) : f.DecodeLenient(doc.value());
}

TEST(ObjectFields, FillsFieldsByExactOrCaseInsensitiveKey) {
  Record r;
  // TEXT, On and NUMBER match only by ignoring case; the other keys match exactly. A null inside a
  // list or map still makes an element: list gets "" at index 1, and map gets n with "".
  ASSERT_FALSE(decode(R"({"TEXT":"a","On":true,"list":["x",null,"y"],"map":{"k":"v","n":null},)"
                      R"("any":[1,{"b":2.5}],"NUMBER":-7})",
                      r));
  EXPECT_EQ(r.text, "a");
  EXPECT_TRUE(r.on);
  EXPECT_EQ(r.list, (std::vector<std::string>{"x", "", "y"}));
  EXPECT_EQ(r.map, (std::map<std::string, std::string>{{"k", "v"}, {"n", ""}}));
  EXPECT_EQ(r.number, -7);
  ASSERT_TRUE(r.any.is_array());
  EXPECT_TRUE(r.any[0].is_number_float()) << "numbers are doubles";
  EXPECT_TRUE(r.any[1]["b"].is_number_float());
}

TEST(ObjectFields, NullLeavesFieldsAtTheirDefaults) {
  Record r;
  r.text = "kept";
  ASSERT_FALSE(decode(R"({"text":null,"on":null,"list":null,"any":null,"number":null})", r));
  EXPECT_EQ(r.text, "kept");
  EXPECT_FALSE(r.number.has_value());
  EXPECT_TRUE(r.any.is_null());
  Record whole;
  // A null document counts as a record that sets nothing, unlike the array and the string refused
  // in the next test.
  EXPECT_FALSE(decode("null", whole));
}

// A bad element names the element type, string, while a bad container names the whole type, such
// as []string. 1e2 is reported as 100.0, so the message prints the parsed number, not its source
// text. 9223372036854775808 is one above the largest signed 64-bit value.
TEST(ObjectFields, RejectsBadRecords) {
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"description":"x"})", "unknown field \"description\""},
      {R"({"text":5})", "cannot unmarshal number into field \"text\" of type string"},
      {R"({"on":"yes"})", "cannot unmarshal string into field \"on\" of type bool"},
      {R"({"list":"a"})", "cannot unmarshal string into field \"list\" of type []string"},
      {R"({"list":["a",1]})", "cannot unmarshal number into field \"list\" of type string"},
      {R"({"map":{"k":true}})", "cannot unmarshal bool into field \"map\" of type string"},
      {R"({"map":[]})", "cannot unmarshal array into field \"map\" of type map[string]string"},
      {R"({"number":1.0})", "cannot unmarshal number 1.0 into field \"number\" of type int64"},
      {R"({"number":1e2})", "cannot unmarshal number 100.0 into field \"number\" of type int64"},
      {R"({"number":9223372036854775808})",
       "cannot unmarshal number 9223372036854775808 into field \"number\" of type int64"},
      {R"({"number":"1"})", "cannot unmarshal string into field \"number\" of type int64"},
      {R"(["text"])", "cannot unmarshal array into value of type Record"},
      {R"("text")", "cannot unmarshal string into value of type Record"},
  };
  for (const auto& c : cases) {
    Record r;
    EXPECT_EQ(errors::Text(decode(c.json, r)), c.message) << c.json;
  }
}

TEST(ObjectFields, LenientDecodingSkipsUnknownKeysButNotWrongTypes) {
  Record r;
  EXPECT_FALSE(decode(R"({"other":1,"text":"t"})", r, false));
  EXPECT_EQ(r.text, "t");
  EXPECT_TRUE(decode(R"({"other":1,"text":2})", r, false));
}

// The fields are held in place: the last that fits is found, one more is refused.
TEST(ObjectFields, HoldsAFixedNumberOfFields) {
  std::vector<std::string> keys, texts(25);
  // All keys are built before the first is bound: the fields hold views, and a push_back that
  // reallocates would move the characters of short strings from under them.
  for (int i = 0; i < 25; ++i) keys.push_back("k" + std::to_string(i));
  ObjectFields fields("Wide");
  for (int i = 0; i < 24; ++i) fields.Text(keys[i], texts[i]);
  auto doc = ParseDocument(R"({"k23":"last","K0":"first"})");
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(fields.Decode(doc.value()));
  EXPECT_EQ(texts[23], "last");
  EXPECT_EQ(texts[0], "first");
  EXPECT_THROW(fields.Text(keys[24], texts[24]), std::length_error);

  ObjectFields custom("Custom");
  int called = 0;
  // The comma expression counts the call and then returns an empty error, which means success.
  // Four decoders fill customs_ exactly.
  for (int i = 0; i < 4; ++i) custom.Custom(keys[i], [&called](const Document&) { return ++called, errors::Error(); });
  ASSERT_TRUE((doc = ParseDocument(R"({"k3":1,"k0":2})")).ok());
  EXPECT_FALSE(custom.Decode(doc.value()));
  EXPECT_EQ(called, 2);
  EXPECT_THROW(custom.Custom(keys[4], [](const Document&) { return errors::Error(); }), std::length_error);
}

TEST(ObjectFields, IntegerBoundsOfSixtyFourBits) {
  Record r;
  ASSERT_FALSE(decode(R"({"number":9223372036854775807})", r));
  EXPECT_EQ(r.number, INT64_MAX);
  ASSERT_FALSE(decode(R"({"number":-9223372036854775808})", r));
  EXPECT_EQ(r.number, INT64_MIN);
  // One below the minimum is refused rather than wrapped or rounded to INT64_MIN.
  EXPECT_TRUE(decode(R"({"number":-9223372036854775809})", r));
  ASSERT_FALSE(decode(R"({"number":0})", r));
  EXPECT_EQ(r.number, 0) << "0 is a present bound";
}

TEST(ParseDocument, BadInputIsAnErrorNeverACrash) {
  EXPECT_FALSE(ParseDocument("{").ok());
  EXPECT_FALSE(ParseDocument("{} x").ok());
  EXPECT_FALSE(ParseDocument("").ok());
  // Well-formed JSON, but too large for a double, whose maximum is about 1.8e308.
  EXPECT_FALSE(ParseDocument("1e999").ok());
  // None of these brackets is closed, yet the depth is what gets reported, so the limit must be
  // applied before the missing brackets are noticed.
  EXPECT_EQ(errors::Text(ParseDocument(std::string(kMaxDepth + 1, '[')).err()), "exceeded max depth");
  std::string deepButAllowed = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  auto allowed = ParseDocument(deepButAllowed);
  ASSERT_TRUE(allowed.ok()) << allowed.err().Message();
  json::Value converted = ToValue(allowed.value());
  EXPECT_TRUE(converted.is_array());
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(ParseDocument("\"" + std::string(20000, '[') + "\"").ok());
}

TEST(ParseDocument, InvalidUTF8ReadsAsReplacementCharacter) {
  // The byte 0xFF never occurs in UTF-8. It is replaced by EF BF BD, the encoding of U+FFFD.
  auto doc = ParseDocument("{\"text\":\"a\xff\"}");
  ASSERT_TRUE(doc.ok()) << doc.err().Message();
  EXPECT_EQ(doc.value()["text"].get<std::string>(), "a\xEF\xBF\xBD");
}

TEST(ParseDocument, KeepsIntegerAndFloatLiteralsApart) {
  auto doc = ParseDocument(R"([1, 1.0, 1e0, -3])");
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(doc.value()[0].is_number_integer());
  EXPECT_TRUE(doc.value()[1].is_number_float());
  EXPECT_TRUE(doc.value()[2].is_number_float());
  EXPECT_TRUE(doc.value()[3].is_number_integer());
}

// A repeated key is decoded where it stands: the last one wins, whatever its letter case.
TEST(ObjectFields, RepeatedKeysDecodeInTextOrder) {
  Record r;
  ASSERT_FALSE(decode(R"({"text":"a","TEXT":"b","map":{"k":"1","j":"x","k":"2"},"number":1,"number":2})", r));
  EXPECT_EQ(r.text, "b");
  EXPECT_EQ(r.map, (std::map<std::string, std::string>{{"j", "x"}, {"k", "2"}}));
  EXPECT_EQ(r.number, 2);
  // A good first value does not excuse a bad repeat: the second text is decoded too, and its error
  // is returned.
  EXPECT_EQ(errors::Text(decode(R"({"text":"a","text":5})", r)),
            "cannot unmarshal number into field \"text\" of type string");
}

}  // namespace
}  // namespace kivo::plugin::flag
