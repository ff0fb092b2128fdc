/*
 * Pins down the number and boolean parsers, then the flag set and the single flag built on them.
 * The parser tests are tables of input and expected value or exact message, so a change of wording
 * fails here too. The set tests check that a refused definition leaves nothing behind and that
 * lookups by name and letter agree. The last test follows three flags from their defaults through
 * good and bad values.
 */
#include <gtest/gtest.h>

#include "cmdtree.h"

namespace kivo::cmdtree {
namespace {

TEST(ParseInt, AcceptsEveryBaseSignAndUnderscore) {
  // The rows cover decimal, each prefix in both cases, and a leading 0 as octal. In "0_7" that 0
  // counts as the digit an underscore needs before it, and in "0x_ff" the prefix letter stands in
  // for one. The last rows sit exactly on the limits, where an overflow check that is off by one
  // would show.
  struct Case {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"0", 0},          {"42", 42},           {"-42", -42},          {"+7", 7},
      {"0x10", 16},      {"0X1f", 31},         {"-0x10", -16},        {"0o17", 15},
      {"0O17", 15},      {"017", 15},          {"0b101", 5},          {"0B11", 3},
      {"1_000", 1000},   {"0x_ff", 255},       {"0_7", 7},            {"0b1_0", 2},
      {"9223372036854775807", INT64_MAX},      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
  };
  for (const auto& c : cases) {
    auto r = ParseInt(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.err().Message();
    EXPECT_EQ(r.value(), c.want) << c.text;
  }
}

TEST(ParseInt, RefusesMalformedAndOutOfRange) {
  // In "08" the leading 0 makes the number octal, so 8 is refused. "1__0" fails at its second
  // underscore, which has no digit before it. The last three rows are well formed but too large:
  // 0x10000000000000000 is 2^64, which would wrap to 0 if the check came after the multiplication.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "parsing \"\": invalid syntax"},
      {"x", "parsing \"x\": invalid syntax"},
      {"12abc", "parsing \"12abc\": invalid syntax"},
      {"-", "parsing \"-\": invalid syntax"},
      {"0x", "parsing \"0x\": invalid syntax"},
      {"08", "parsing \"08\": invalid syntax"},
      {"0b2", "parsing \"0b2\": invalid syntax"},
      {"_1", "parsing \"_1\": invalid syntax"},
      {"1_", "parsing \"1_\": invalid syntax"},
      {"1__0", "parsing \"1__0\": invalid syntax"},
      {"0x_", "parsing \"0x_\": invalid syntax"},
      {"1.5", "parsing \"1.5\": invalid syntax"},
      {" 1", "parsing \" 1\": invalid syntax"},
      {"9223372036854775808", "parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", "parsing \"-9223372036854775809\": value out of range"},
      {"0x10000000000000000", "parsing \"0x10000000000000000\": value out of range"},
  };
  for (const auto& c : cases) {
    auto r = ParseInt(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // The message quotes the input as given, with its sign, prefix and spaces.
    EXPECT_EQ(r.err().Message(), c.message);
  }
}

TEST(ParseBool, KnowsTheUsualSpellingsOnly) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ParseBool(t).value()) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    // Checks that parsing succeeded first, so that a false value is not mistaken for a refusal.
    ASSERT_TRUE(ParseBool(f).ok()) << f;
    EXPECT_FALSE(ParseBool(f).value()) << f;
  }
  // "tRUE" shows that the spellings are matched as they stand, not regardless of case.
  for (const char* bad : {"", "yes", "tRUE", "2"}) EXPECT_FALSE(ParseBool(bad).ok()) << bad;
  EXPECT_EQ(ParseBool("yes").err().Message(), "parsing \"yes\": invalid syntax");
}

TEST(FlagSet, RefusesTakenNamesLettersAndBadShorthandsWithErrors) {
  FlagSet set;
  ASSERT_TRUE(set.AddString("output", "o", "json", "format").ok());

  // No letter is given, so the clash can only come from the name, and a different kind does not
  // help.
  auto sameName = set.AddBool("output", "", false, "");
  ASSERT_FALSE(sameName.ok());
  EXPECT_TRUE(errors::Is(sameName.err(), ErrFlagExists));
  EXPECT_EQ(sameName.err().Message(), "flag redefined: output");

  // The name is new and only the letter is taken; the message gives both.
  auto sameLetter = set.AddInt("other", "o", 0, "");
  ASSERT_FALSE(sameLetter.ok());
  EXPECT_TRUE(errors::Is(sameLetter.err(), ErrFlagExists));
  EXPECT_EQ(sameLetter.err().Message(), "flag redefined: -o for other");

  // The second entry is one accented letter but two bytes in UTF-8, so it fails on length just as
  // "oo" does. The name "x" is valid and free, which leaves the shorthand as the only cause.
  for (const char* bad : {"oo", "\xc3\xa9", "-", " "}) {
    auto r = set.AddString("x", bad, "", "");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(errors::Is(r.err(), ErrInvalidShorthand)) << bad;
  }
  EXPECT_EQ(set.AddString("x", "oo", "", "").err().Message(), "invalid flag shorthand: \"oo\" for x");

  // An empty name, one that starts with a dash and one with an equals sign: the three ways a name
  // can be refused.
  for (const char* bad : {"", "-x", "a=b"}) {
    auto r = set.AddString(bad, "", "", "");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(errors::Is(r.err(), ErrInvalidFlagName)) << bad;
  }
  // Nothing refused was added.
  EXPECT_EQ(set.Sorted().size(), 1u);
  EXPECT_EQ(set.Lookup("x"), nullptr);
}

// Many flags in one set: each is found by its name and letter, and taken ones are refused.
TEST(FlagSet, FindsEveryOneOfManyFlags) {
  FlagSet set;
  // Enough flags to make the storage grow many times, so an index left pointing at moved flags
  // would show up.
  const int n = 5000;
  for (int i = 0; i < n; ++i) ASSERT_TRUE(set.AddInt("flag" + std::to_string(i), "", i, "").ok()) << i;
  ASSERT_TRUE(set.AddBool("all", "a", false, "").ok());
  for (int i = 0; i < n; ++i) {
    Flag* f = set.Lookup("flag" + std::to_string(i));
    ASSERT_NE(f, nullptr) << i;
    EXPECT_EQ(f->GetString(), std::to_string(i));
    // Tries to add the same name as another kind. It has to fail for each flag, and the count at
    // the end shows that none slipped in.
    EXPECT_TRUE(errors::Is(set.AddBool("flag" + std::to_string(i), "", false, "").err(), ErrFlagExists)) << i;
  }
  // The start of 5000 names but itself not one of them: only whole names match.
  EXPECT_EQ(set.Lookup("flag"), nullptr);
  EXPECT_EQ(set.Lookup("flag" + std::to_string(n)), nullptr);
  EXPECT_EQ(set.LookupShorthand('a'), set.Lookup("all"));
  EXPECT_EQ(set.LookupShorthand('b'), nullptr);
  EXPECT_EQ(set.Sorted().size(), std::size_t(n) + 1);
}

TEST(Flag, KeepsKindDefaultValueAndChangedState) {
  FlagSet set;
  // The pointers are kept while more flags are added, and have to stay valid.
  Flag* s = set.AddString("name", "", "x", "").value();
  Flag* b = set.AddBool("all", "a", false, "").value();
  Flag* n = set.AddInt("count", "n", 3, "").value();
  EXPECT_STREQ(s->KindName(), "string");
  EXPECT_STREQ(b->KindName(), "bool");
  EXPECT_STREQ(n->KindName(), "int");
  EXPECT_EQ(b->DefValue(), "false");
  EXPECT_EQ(n->DefValue(), "3");
  EXPECT_FALSE(n->Changed());

  // Set returns an Error, so false means that the value was taken. The hexadecimal text comes back
  // as "16", and the default stays at "3".
  ASSERT_FALSE(n->Set("0x10"));
  EXPECT_EQ(n->GetInt(), 16);
  EXPECT_EQ(n->Value(), "16");
  EXPECT_TRUE(n->Changed());
  EXPECT_EQ(n->DefValue(), "3");

  ASSERT_FALSE(b->Set("T"));
  EXPECT_TRUE(b->GetBool());
  EXPECT_EQ(b->Value(), "true");

  Error bad = n->Set("ten");
  EXPECT_EQ(bad.Message(), "parsing \"ten\": invalid syntax");
  EXPECT_EQ(n->GetInt(), 16);  // a refused value changes nothing

  EXPECT_EQ(set.LookupShorthand('a'), b);
  EXPECT_EQ(set.LookupShorthand('z'), nullptr);
  // Added as name, all, count, and returned in alphabetical order.
  std::vector<Flag*> sorted = set.Sorted();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0]->Name(), "all");
  EXPECT_EQ(sorted[1]->Name(), "count");
  EXPECT_EQ(sorted[2]->Name(), "name");
}

}  // namespace
}  // namespace kivo::cmdtree
