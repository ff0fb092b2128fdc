/*
 * Checks how descriptors are decoded, validated, named and sorted. Inputs that should decode go
 * through mustDecode, while failing ones call DecodeJSON directly so that the whole error text can
 * be compared. The naming and sorting tests set the fields in code and need no JSON.
 */
#include "pkg/plugin/command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/plugin/commands.h"
#include "pkg/plugin/flag/decoder.h"
#include "pkg/plugin/flag/fields.h"
#include "pkg/plugin/flag/int.h"

namespace kivo::plugin {
namespace {

// ASSERT macros need a void function, so a failed decode is only recorded here and the caller
// still gets the descriptor, filled as far as decoding came.
Command mustDecode(const std::string& json) {
  Command c;
  errors::Error e = c.DecodeJSON(json);
  EXPECT_FALSE(e) << json << ": " << e.Message();
  return c;
}

// A use alone is enough to pass Validate: neither a run line nor a table has to be present.
TEST(DecodeJSON, UseAndShortOnlyLeaveEverythingElseAtDefaults) {
  Command c = mustDecode(R"({"use":"hello","short":"Says hello"})");
  EXPECT_EQ(c.Use, "hello");
  EXPECT_EQ(c.Short, "Says hello");
  EXPECT_TRUE(c.Aliases.empty());
  EXPECT_TRUE(c.Long.empty());
  EXPECT_TRUE(c.Run.empty());
  EXPECT_TRUE(c.Parent.empty());
  EXPECT_TRUE(c.Flags.empty());
  EXPECT_TRUE(c.DecodedFlags.empty());
  EXPECT_TRUE(c.Env.empty());
  EXPECT_FALSE(c.IsJSON);
  EXPECT_FALSE(c.Table.has_value());
  EXPECT_FALSE(c.Hidden || c.SilenceErrors || c.SilenceUsage || c.DisableFlagParsing || c.RawSTDIN);
  EXPECT_FALSE(c.Validate());
}

// The values differ from the defaults, so a checked key that is accepted but not stored shows up.
TEST(DecodeJSON, EveryKey) {
  Command c = mustDecode(R"({"use":"get <id>","aliases":["g"],"suggestFor":["gte"],"short":"s","long":"l",)"
                         R"("example":"e","validArgs":["a","b"],"deprecated":"d","version":"1.2","hidden":true,)"
                         R"("silenceErrors":true,"silenceUsage":true,"disableFlagParsing":true,"run":"tool x",)"
                         R"("parent":"cluster","flags":[{"name":"n","type":"int","min":1}],"env":{"A":"1"},)"
                         R"("isJSON":true,"table":{"columns":["ID"],"filter":".[]"},"rawSTDIN":true})");
  EXPECT_EQ(c.Aliases, std::vector<std::string>{"g"});
  EXPECT_EQ(c.SuggestFor, std::vector<std::string>{"gte"});
  EXPECT_EQ(c.Example, "e");
  EXPECT_EQ(c.ValidArgs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.Deprecated, "d");
  EXPECT_EQ(c.Version, "1.2");
  EXPECT_TRUE(c.Hidden && c.SilenceErrors && c.SilenceUsage && c.DisableFlagParsing && c.RawSTDIN && c.IsJSON);
  EXPECT_EQ(c.Run, "tool x");
  EXPECT_EQ(c.Parent, "cluster");
  EXPECT_EQ(c.Env, (std::map<std::string, std::string>{{"A", "1"}}));
  ASSERT_TRUE(c.Table.has_value());
  EXPECT_EQ(c.Table->Columns, std::vector<std::string>{"ID"});
  EXPECT_EQ(c.Table->Filter, ".[]");
  ASSERT_EQ(c.Flags.size(), 1u);
  ASSERT_EQ(c.DecodedFlags.size(), 1u);
  // The raw element is kept and decodes to the same flag again.
  EXPECT_EQ(c.Flags[0], R"({"name":"n","type":"int","min":1})");
  auto again = flag::DecodeRaw(c.Flags[0]);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value()->String(), c.DecodedFlags[0]->String());
  // The cast shows that type "int" produced an Int object, and the ASSERT below stops the test
  // before a null pointer is read.
  auto* bounded = dynamic_cast<const flag::Int*>(c.DecodedFlags[0].get());
  ASSERT_NE(bounded, nullptr);
  EXPECT_EQ(bounded->MinValue, 1);
}

TEST(DecodeJSON, KeysMatchExactlyOrWithoutCase) {
  EXPECT_EQ(mustDecode(R"({"USE":"hello"})").Use, "hello");
  // Matching without case holds inside nested objects too.
  EXPECT_EQ(mustDecode(R"({"IsJson":true,"TABLE":{"COLUMNS":["a"]}})").Table->Columns, std::vector<std::string>{"a"});
  EXPECT_EQ(mustDecode(R"({"rawstdin":true})").RawSTDIN, true);
}

// Of two keys that both match "flags", the later one's elements are the ones kept, as
// texts and as flags.
TEST(DecodeJSON, ARepeatedFlagsKeyKeepsTheLastElements) {
  Command c = mustDecode(R"({"flags":[{"name":"a"}],"Flags":[{"name":"b"},{"name":"c","value":"x"}]})");
  ASSERT_EQ(c.Flags.size(), 2u);
  EXPECT_EQ(c.Flags[0], R"({"name":"b"})");
  EXPECT_EQ(c.Flags[1], R"({"name":"c","value":"x"})");
  ASSERT_EQ(c.DecodedFlags.size(), 2u);
  EXPECT_EQ(c.DecodedFlags[0]->GetName(), "b");
  EXPECT_EQ(c.DecodedFlags[1]->GetName(), "c");
  // A null repeat counts as absent and does not clear the list, so the one record of the first key
  // stays.
  EXPECT_TRUE(mustDecode(R"({"flags":[{"name":"a"}],"FLAGS":null})").Flags.size() == 1u);
}

TEST(DecodeJSON, NullMeansAbsent) {
  Command c = mustDecode(R"({"use":"x","table":null,"flags":null,"env":null,"aliases":null,"hidden":null})");
  EXPECT_FALSE(c.Table.has_value());
  EXPECT_TRUE(c.Flags.empty());
  EXPECT_FALSE(c.Validate());
  // A bare null document decodes without error and leaves the descriptor untouched; the missing
  // use comes to light only in Validate.
  Command empty = mustDecode("null");
  EXPECT_TRUE(errors::Is(empty.Validate(), ErrUseRequired));
}

// The start of each message tells the stage that failed: "json decode" for the descriptor's own
// fields, including those of the table, and "decode flag" for a record of the list, whose decoder
// can add a prefix of its own behind it.
TEST(DecodeJSON, BadDescriptors) {
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"use":"x","description":"y"})", "json decode: unknown field \"description\""},
      {R"({"use":5})", "json decode: cannot unmarshal number into field \"use\" of type string"},
      {R"({"use":"x","hidden":"yes"})", "json decode: cannot unmarshal string into field \"hidden\" of type bool"},
      {R"({"env":{"A":1}})", "json decode: cannot unmarshal number into field \"env\" of type string"},
      {R"({"flags":{}})", "json decode: cannot unmarshal object into field \"flags\" of type []json.RawMessage"},
      {R"({"table":{"columns":["a"],"align":"left"}})", "json decode: unknown field \"align\""},
      {R"({"table":[]})", "json decode: cannot unmarshal array into field \"table\" of type TableConfig"},
      {R"([])", "json decode: cannot unmarshal array into value of type Command"},
      {R"({"use":"x","flags":[{"type":"color"}]})", "decode flag: unknown flag type: color"},
      {R"({"use":"x","flags":[{"name":"a"},{"name":"b","values":[]}]})",
       "decode flag: json decode flag: unknown field \"values\""},
      {R"({"use":"x","flags":[5]})",
       "decode flag: json decode flag type: cannot unmarshal number into value of type flagType"},
  };
  for (const auto& c : cases) {
    Command d;
    EXPECT_EQ(errors::Text(d.DecodeJSON(c.json)), c.message) << c.json;
  }
  // Wrapping must keep the cause within reach of errors::Is, since callers cannot compare a
  // wrapped error directly.
  Command d;
  EXPECT_TRUE(errors::Is(d.DecodeJSON(R"({"flags":[{"type":"Bool"}]})"), flag::ErrUnknownFlagType));
}

TEST(DecodeJSON, DeepButAllowedValuesSurviveEveryCopy) {
  // The flag's value sits three levels down (object, flags list, record).
  const int levels = flag::kMaxDepth - 3;
  std::string value = std::string(levels, '[') + std::string(levels, ']');
  Command c = mustDecode(R"({"use":"x","flags":[{"name":"e","type":"enum","values":["a"],"value":)" + value + "}]}");
  ASSERT_EQ(c.DecodedFlags.size(), 1u);
  // The copy shares its flag objects with the original, so adding the copy's flag to a node must
  // leave the original's readable below.
  Command copy = c;
  cmdtree::Command node("x");
  EXPECT_FALSE(copy.DecodedFlags[0]->AddToCommand(node));
  // "Enum{Name: e, Value: " takes 21 characters, so the first 30 also hold nine of the brackets.
  EXPECT_EQ(c.DecodedFlags[0]->String().substr(0, 30), "Enum{Name: e, Value: [[[[[[[[[");
  Command tooDeep;
  // One more pair of brackets brings the nesting to kMaxDepth + 1. The "json decode" prefix shows
  // that this fails ahead of decoding the flag records.
  EXPECT_EQ(errors::Text(tooDeep.DecodeJSON(R"({"use":"x","flags":[{"value":[)" + value + "]}]}")),
            "json decode: exceeded max depth");
}

// A null want stands for a valid descriptor. With both faults present, a missing use is reported
// rather than the table, and an empty table object still counts as a table.
TEST(Validate, UseFirstThenTable) {
  struct Case {
    std::string json;
    const errors::Error* want;
  } cases[] = {
      {R"({})", &ErrUseRequired},
      {R"({"table":{"columns":["a"]}})", &ErrUseRequired},
      {R"({"use":"x","table":{"columns":["a"]}})", &ErrTableWithoutJSON},
      {R"({"use":"x","table":{}})", &ErrTableWithoutJSON},
      {R"({"use":"x","table":{"columns":["a"]},"isJSON":true})", nullptr},
  };
  for (const auto& c : cases) {
    errors::Error e = mustDecode(c.json).Validate();
    if (c.want == nullptr) {
      EXPECT_FALSE(e) << c.json;
    } else {
      // Equality tells the two validation errors apart, while errors::Is finds the cause they
      // share.
      EXPECT_EQ(e, *c.want) << c.json;
      EXPECT_TRUE(errors::Is(e, ErrValidationFailed));
    }
  }
  EXPECT_EQ(ErrUseRequired.Message(), "validation failed: use is required");
  EXPECT_EQ(ErrTableWithoutJSON.Message(), "validation failed: table config is set but command is not marked as JSON");
}

// String copies the parent as written, so the two blanks in "cluster  nodes" stay, and only a
// blank ends a name, so a tab remains part of it.
TEST(NameAndString, FromUseAndParent) {
  struct Case {
    std::string use, parent, name, text;
  } cases[] = {
      {"get <id> [field]", "", "get", "get"},
      {"get <id> [field]", "cluster", "get", "cluster get"},
      {"hello", "cluster  nodes", "hello", "cluster  nodes hello"},
      {" lead", "", "", ""},
      {"tab\tsep x", "", "tab\tsep", "tab\tsep"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    Command d;
    d.Use = c.use;
    d.Parent = c.parent;
    EXPECT_EQ(d.Name(), c.name) << c.use;
    EXPECT_EQ(d.String(), c.text) << c.use;
  }
}

// Order goes by byte value: "cluster get" comes before "clusters" because a blank (0x20) is lower
// than "s" (0x73), and the last name starts with byte 0xC3, above the ASCII letters.
TEST(Sort, ByTextFormParentsFirst) {
  Commands list;
  for (auto [use, parent] : std::vector<std::pair<std::string, std::string>>{
           {"clusters", ""}, {"get", "cluster"}, {"cluster", ""}, {"b", ""}, {"a", "cluster get"}, {"\xc3\xa9", ""}}) {
    auto c = std::make_shared<Command>();
    c->Use = use;
    c->Parent = parent;
    list.push_back(c);
  }
  Sort(list);
  std::vector<std::string> order;
  for (const auto& c : list) order.push_back(c->String());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "cluster", "cluster get", "cluster get a", "clusters", "\xc3\xa9"}));
}

// Descriptors with the same text form (the later one replaces the earlier when attached)
// end up in the order that sorting the descriptors themselves gives.
TEST(Sort, EqualTextFormsAsSortingTheDescriptorsOrdersThem) {
  Commands list;
  std::vector<Command> want;
  for (int i = 0; i < 60; ++i) {
    Command c;
    // The sixty descriptors fall on cmd0 to cmd4, twelve on each: i = 0, 1, 2 give 0, 2, 4. Short
    // holds i, which tells those with equal text forms apart.
    c.Use = "cmd" + std::to_string((i * 7) % 5);
    c.Short = std::to_string(i);
    // Both lists must start in the same sequence, or the order of equal elements could not be
    // compared.
    list.push_back(std::make_shared<Command>(c));
    want.push_back(c);
  }
  // std::sort is not stable, so where equal elements land depends on the library's algorithm. The
  // expected order therefore comes from a real run over the descriptors, and changing Sort to a
  // stable sort could break this test.
  std::sort(want.begin(), want.end(), [](const Command& a, const Command& b) { return a.String() < b.String(); });
  Sort(list);
  ASSERT_EQ(list.size(), want.size());
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->Short, want[i].Short) << i;
}

}  // namespace
}  // namespace kivo::plugin
