/*
 * Pins down record decoding from raw JSON to finished flag: which class is chosen, the exact error
 * texts, and how defaults, bounds and descriptions come out. The tests go through DecodeRaw, so
 * parsing, the type pass and the strict pass are exercised together. The error texts and
 * descriptions are compared whole, which means a change of wording in the decoders has to be
 * matched in the tables here.
 */
#include "pkg/plugin/flag/decoder.h"

#include <gtest/gtest.h>

#include "pkg/plugin/flag/bool.h"
#include "pkg/plugin/flag/enum.h"
#include "pkg/plugin/flag/file.h"
#include "pkg/plugin/flag/int.h"
#include "pkg/plugin/flag/string.h"

namespace kivo::plugin::flag {
namespace {

// A failed decode is recorded without stopping the test and yields a null pointer, so a caller
// that goes on to use the flag should assert on it first.
std::unique_ptr<Flag> mustDecode(const std::string& raw) {
  auto got = DecodeRaw(raw);
  EXPECT_TRUE(got.ok()) << raw << ": " << got.err().Message();
  return got.ok() ? std::move(got).value() : nullptr;
}

// The result borrows from the unique_ptr and is null when the flag is of another class. It may be
// compared within the expression that made the flag, but must not outlive the owner.
template <class T>
const T* as(const std::unique_ptr<Flag>& f) {
  return dynamic_cast<const T*>(f.get());
}

TEST(DecodeRaw, ChoosesTheTypeByItsExactName) {
  EXPECT_NE(as<StringFlag>(mustDecode(R"({"name":"a"})")), nullptr);
  EXPECT_NE(as<StringFlag>(mustDecode(R"({"name":"a","type":""})")), nullptr);
  // The owner is kept in a variable because text is used after this statement; a temporary would
  // already have destroyed the flag.
  const auto textFlag = mustDecode(R"({"name":"a","type":"string"})");
  const auto* text = as<StringFlag>(textFlag);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->names(), StringFlag::Names::kNothing);
  EXPECT_NE(as<Bool>(mustDecode(R"({"name":"a","type":"bool"})")), nullptr);
  EXPECT_NE(as<Int>(mustDecode(R"({"name":"a","type":"int"})")), nullptr);
  EXPECT_NE(as<Enum>(mustDecode(R"({"name":"a","type":"enum"})")), nullptr);
  EXPECT_NE(as<File>(mustDecode(R"({"name":"a","type":"file"})")), nullptr);
  const auto dirFlag = mustDecode(R"({"name":"a","type":"dir"})");
  const auto* dir = as<StringFlag>(dirFlag);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->names(), StringFlag::Names::kDirectory);
  // The type key itself matches without regard to case, both when choosing and decoding.
  EXPECT_NE(as<Bool>(mustDecode(R"({"name":"a","TYPE":"bool"})")), nullptr);
}

TEST(DecodeRaw, BadRecords) {
  // The prefix shows the stage: "json decode flag type" comes from parsing or the type pass, "json
  // decode flag" from the strict pass. {"name":7} fails only in the second, since the first
  // ignores every key but "type". The cut-off {"name": is eight characters long, hence column 9.
  struct Case {
    std::string raw;
    std::string message;
  } cases[] = {
      {R"({"type":"Bool"})", "unknown flag type: Bool"},
      {R"({"type":"INT"})", "unknown flag type: INT"},
      {R"({"type":"color"})", "unknown flag type: color"},
      {R"({"type":5})", "json decode flag type: cannot unmarshal number into field \"type\" of type string"},
      {R"(["name"])", "json decode flag type: cannot unmarshal array into value of type flagType"},
      {R"({"name":)", "json decode flag type: parse error at line 1, column 9: syntax error while parsing value - "
                      "unexpected end of input; expected '[', '{', or a literal"},
      {R"({"name":"a","values":["x"]})", "json decode flag: unknown field \"values\""},
      {R"({"type":"enum","min":1})", "json decode flag: unknown field \"min\""},
      {R"({"type":"bool","extensions":[]})", "json decode flag: unknown field \"extensions\""},
      {R"({"type":"dir","values":[]})", "json decode flag: unknown field \"values\""},
      {R"({"type":"int","min":1.5})", "json decode flag: cannot unmarshal number 1.5 into field \"min\" of type int64"},
      {R"({"type":"int","max":"3"})", "json decode flag: cannot unmarshal string into field \"max\" of type int64"},
      {R"({"type":"enum","values":"fast"})",
       "json decode flag: cannot unmarshal string into field \"values\" of type []string"},
      {R"({"type":"file","extensions":[1]})",
       "json decode flag: cannot unmarshal number into field \"extensions\" of type string"},
      {R"({"name":7})", "json decode flag: cannot unmarshal number into field \"name\" of type string"},
      {R"({"required":"true"})", "json decode flag: cannot unmarshal string into field \"required\" of type bool"},
      {R"({"render":{"short":true,"long":true}})", "json decode flag: unknown field \"long\""},
      {R"({"render":"short"})", "json decode flag: cannot unmarshal string into field \"render\" of type RenderConfig"},
  };
  for (const auto& c : cases) {
    auto got = DecodeRaw(c.raw);
    ASSERT_FALSE(got.ok()) << c.raw;
    EXPECT_EQ(got.err().Message(), c.message) << c.raw;
  }
  // Appending the type name to the message must keep the error's identity, so that callers can
  // test for it without comparing text.
  EXPECT_TRUE(errors::Is(DecodeRaw(R"({"type":"Bool"})").err(), ErrUnknownFlagType));
}

// Every value differs from its member's initial one, so a binding that is dropped shows up. "Name"
// is capitalised on purpose: keys match without regard to ASCII case in the strict pass too.
TEST(DecodeRaw, FillsEveryCommonKey) {
  auto f = mustDecode(R"({"Name":"speed","shorthand":"s","usage":"Speed","value":"fast","type":"enum",)"
                      R"("deprecated":"use pace","shorthandDeprecated":"use --speed","required":true,)"
                      R"("hidden":true,"render":{"noEqualsSign":true,"short":true,"rename":"--pace"},)"
                      R"("values":["fast","slow"]})");
  const Enum* e = as<Enum>(f);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Name, "speed");
  EXPECT_EQ(e->GetName(), "speed");
  EXPECT_EQ(e->Shorthand, "s");
  EXPECT_EQ(e->Usage, "Speed");
  EXPECT_EQ(e->Value, "fast");
  EXPECT_EQ(e->Type, "enum");
  EXPECT_EQ(e->Deprecated, "use pace");
  EXPECT_EQ(e->ShorthandDeprecated, "use --speed");
  EXPECT_TRUE(e->Required);
  EXPECT_TRUE(e->Hidden);
  EXPECT_TRUE(e->RenderOpts.NoEqualsSign);
  EXPECT_TRUE(e->RenderOpts.Short);
  EXPECT_EQ(e->RenderOpts.Rename, "--pace");
  EXPECT_EQ(e->Values, (std::vector<std::string>{"fast", "slow"}));
}

TEST(DecodeRaw, BoundsAreOptionalAndZeroIsPresent) {
  // Null counts as absent because decoding skips null members, while 0 must be stored as a real
  // bound. The largest int64 has to arrive exactly; a double would round 9223372036854775807 up to
  // 9223372036854775808.
  struct Case {
    std::string raw;
    std::optional<std::int64_t> min, max;
  } cases[] = {
      {R"({"type":"int"})", std::nullopt, std::nullopt},
      {R"({"type":"int","min":null,"max":null})", std::nullopt, std::nullopt},
      {R"({"type":"int","min":0})", 0, std::nullopt},
      {R"({"type":"int","max":0})", std::nullopt, 0},
      {R"({"type":"int","min":-5,"max":9223372036854775807})", -5, INT64_MAX},
  };
  for (const auto& c : cases) {
    auto f = mustDecode(c.raw);
    const Int* i = as<Int>(f);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->MinValue, c.min) << c.raw;
    EXPECT_EQ(i->MaxValue, c.max) << c.raw;
  }
}

TEST(Defaults, BoolReadsValueLoosely) {
  // Covers each branch of the conversion: booleans, numbers compared with zero, the accepted
  // spellings with near misses such as "tRUE", and kinds that have no truth value, such as [1] and
  // {}.
  struct Case {
    std::string value;
    bool want;
  } cases[] = {
      {"null", false}, {"true", true},     {"false", false},  {"1", true},      {"0", false},
      {"0.5", true},   {"-1", true},       {"\"yes\"", false}, {"\"1\"", true},  {"\"t\"", true},
      {"\"T\"", true}, {"\"TRUE\"", true}, {"\"True\"", true}, {"\"tRUE\"", false}, {"\"0\"", false},
      {"\"\"", false}, {"[1]", false},     {"{}", false},
  };
  for (const auto& c : cases) {
    auto f = mustDecode(R"({"type":"bool","value":)" + c.value + "}");
    EXPECT_EQ(as<Bool>(f)->DefaultValue(), c.want) << c.value;
  }
  // With no "value" key the member keeps its initial null, which must read as false just like an
  // explicit null.
  EXPECT_FALSE(as<Bool>(mustDecode(R"({"type":"bool"})"))->DefaultValue());
}

TEST(Defaults, IntTakesTheIntegerPartOrADecimalString) {
  // Numbers lose their fraction toward zero, so -2.9 gives -2. A text must be a whole decimal
  // number with at most one sign: "+7" gives 7, but "12abc", " 7" and "+-7" give 0. Out-of-range
  // input also gives 0 and is not clamped. The smallest int64 is a power of two, so it survives
  // being held as a double.
  struct Case {
    std::string value;
    std::int64_t want;
  } cases[] = {
      {"null", 0},          {"3.99", 3},        {"-2.9", -2},    {"2.9", 2},
      {"\"12abc\"", 0},     {"\"0x10\"", 0},    {"\"-15\"", -15}, {"\"+7\"", 7},
      {"\"+-7\"", 0},       {"\" 7\"", 0},      {"\"\"", 0},     {"\"9223372036854775807\"", INT64_MAX},
      {"\"9223372036854775808\"", 0}, {"true", 0}, {"[3]", 0},  {"1e300", 0},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) {
    auto f = mustDecode(R"({"type":"int","value":)" + c.value + "}");
    EXPECT_EQ(as<Int>(f)->DefaultValue(), c.want) << c.value;
  }
}

TEST(Descriptions, OneLinePerType) {
  // Numbers in "value" are held as doubles, which is why 1000000 prints as 1e+06 while 8080 stays
  // plain. Object keys come out sorted, whatever their order in the record. An absent default is
  // empty for a string flag but "<nil>" for enum and dir, and an int shows its converted default,
  // 3 for 3.5.
  struct Case {
    std::string raw;
    std::string text;
  } cases[] = {
      {R"({"name":"v","type":"bool","value":1,"usage":"Verbose"})", "Bool{Name: v, Value: true, Usage: 'Verbose'}"},
      {R"({"name":"name"})", "String{Name: name, Value: , Usage: ''}"},
      {R"({"name":"port","value":8080})", "String{Name: port, Value: 8080, Usage: ''}"},
      {R"({"name":"big","value":1000000})", "String{Name: big, Value: 1e+06, Usage: ''}"},
      {R"({"name":"on","value":true})", "String{Name: on, Value: true, Usage: ''}"},
      {R"({"name":"l","value":[1,"a",null]})", "String{Name: l, Value: [1 a <nil>], Usage: ''}"},
      {R"({"name":"m","value":{"b":1.5,"a":"x"}})", "String{Name: m, Value: map[a:x b:1.5], Usage: ''}"},
      {R"({"name":"speed","type":"enum","values":["fast","slow"],"usage":"Speed"})",
       "Enum{Name: speed, Value: <nil>, Values: [fast slow], Usage: 'Speed'}"},
      {R"({"name":"speed","type":"enum","value":"fast"})", "Enum{Name: speed, Value: fast, Values: [], Usage: ''}"},
      {R"({"name":"f","type":"file","value":"a.txt","extensions":["yaml","yml"]})",
       "File{Name: f, Value: a.txt, Extensions: [yaml yml], Usage: ''}"},
      {R"({"name":"d","type":"dir"})", "Dir{Name: d, Value: <nil>, Usage: ''}"},
      {R"({"name":"n","type":"int","value":3.5,"min":1})", "Int{Name: n, Value: 3, Min: 1, Max: <nil>, Usage: ''}"},
      {R"({"name":"n","type":"int","min":-1,"max":0,"usage":"N"})", "Int{Name: n, Value: 0, Min: -1, Max: 0, Usage: 'N'}"},
  };
  for (const auto& c : cases) {
    auto f = mustDecode(c.raw);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->String(), c.text) << c.raw;
  }
}

TEST(DecodeRaw, HostileRecordsFailCleanly) {
  // Nesting of 50000 levels must be refused by the depth limit while parsing, so the error carries
  // the first pass's prefix.
  std::string deep = R"({"name":"x","value":)" + std::string(50000, '[') + std::string(50000, ']') + "}";
  EXPECT_EQ(errors::Text(DecodeRaw(deep).err()), "json decode flag type: exceeded max depth");
  // Length alone is no reason to refuse: a text of 10 MiB decodes normally.
  std::string huge = R"({"name":"x","value":")" + std::string(10 * 1024 * 1024, 'a') + "\"}";
  auto big = DecodeRaw(huge);
  ASSERT_TRUE(big.ok());
  // A 400-digit number fits no integer type; only the failure is required, not a particular
  // message.
  std::string number = R"({"type":"int","min":)" + std::string(400, '9') + "}";
  EXPECT_FALSE(DecodeRaw(number).ok());
}

}  // namespace
}  // namespace kivo::plugin::flag
