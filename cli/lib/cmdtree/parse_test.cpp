// Flag parsing through execution: every form a flag can be written in, and every error.
#include <gtest/gtest.h>

#include "testing_test.h"

namespace kivo::cmdtree {
namespace {

// The fixture for one run: the command records in ran and seen whether it was called and with
// which positional words. Flags keep their values after a run, so the tests build a new Tree for
// each case.
struct Tree {
  Command root{"kivo"};
  Command* run = nullptr;
  Args seen;
  bool ran = false;

  Tree() {
    root.shortDesc = "Kivo CLI";
    (void)root.PersistentFlags().AddBool("debug", "d", false, "Enable debug output");
    (void)root.PersistentFlags().AddString("config", "c", "", "config file");
    auto cmd = std::make_unique<Command>("run [args...]");
    cmd->shortDesc = "Run something";
    (void)cmd->Flags().AddInt("count", "n", 0, "how many");
    (void)cmd->Flags().AddString("name", "N", "x", "a name");
    (void)cmd->Flags().AddBool("all", "a", false, "everything");
    (void)cmd->Flags().AddBool("brief", "b", false, "short");
    (void)cmd->Flags().AddBool("quiet", "q", false, "silent");
    // The function holds the address of this Tree, so a Tree must stay where it was built while
    // its command can run.
    cmd->runE = [this](Command&, const Args& args) -> Error {
      ran = true;
      seen = args;
      return {};
    };
    run = root.AddCommand(std::move(cmd));
  }

  // Looks the flag up from run, which also finds the root's persistent flags such as debug. The
  // result is not checked for null, so name has to be a flag that run can see.
  std::string value(const char* name) { return run->LookupFlag(name)->Value(); }
};

// Each row is a command line, the flag to look at and its value as text after the run. Two rows
// share "-abq" to check both the first and the last letter of a group.
TEST(Parse, EveryFlagFormSetsItsFlag) {
  struct Case {
    Args words;
    const char* flag;
    const char* want;
  } cases[] = {
      {{"run", "--count=5"}, "count", "5"},
      {{"run", "--count", "5"}, "count", "5"},
      {{"run", "-n", "5"}, "count", "5"},
      {{"run", "-n5"}, "count", "5"},
      {{"run", "-n=5"}, "count", "5"},
      {{"run", "--count=0x1f"}, "count", "31"},
      {{"run", "--count=-0b11"}, "count", "-3"},
      {{"run", "--count", "-3"}, "count", "-3"},  // the next word is the value, dash or not
      {{"run", "--count=1_000"}, "count", "1000"},
      {{"run", "--count=010"}, "count", "8"},
      {{"run", "--count=0o10"}, "count", "8"},
      {{"run", "--name="}, "name", ""},
      {{"run", "--name", "--all"}, "name", "--all"},
      {{"run", "-Nfoo"}, "name", "foo"},
      {{"run", "-N=a=b"}, "name", "a=b"},
      {{"run", "--name=a=b"}, "name", "a=b"},
      {{"run", "--all"}, "all", "true"},
      {{"run", "--all=false"}, "all", "false"},
      {{"run", "--all=T"}, "all", "true"},
      {{"run", "-a"}, "all", "true"},
      {{"run", "-a=false"}, "all", "false"},
      {{"run", "-abq"}, "quiet", "true"},
      {{"run", "-abq"}, "all", "true"},
      {{"run", "-ban7"}, "count", "7"},  // booleans, then a value-taking letter
      {{"run", "-ban", "7"}, "count", "7"},
      {{"run", "--debug"}, "debug", "true"},   // persistent, inherited
      {{"--debug", "run"}, "debug", "true"},   // before the command's name
      {{"-c", "f.yaml", "run"}, "config", "f.yaml"},
      {{"run", "-dc", "f"}, "config", "f"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = testing::RunTree(t.root, c.words);
    ASSERT_FALSE(r.err) << ::testing::PrintToString(c.words) << ": " << r.err.Message();
    EXPECT_TRUE(t.ran);
    // The text is that of the stored value, not the word typed: "0x1f" reads back as "31", "010"
    // as octal "8", "1_000" as "1000" and "T" as "true".
    EXPECT_EQ(t.value(c.flag), c.want) << ::testing::PrintToString(c.words);
  }
}

// Flags and their values are taken out and the other words keep their order. Only the first "--"
// is dropped; a second one is an ordinary word, as is a lone "-".
TEST(Parse, PositionalWordsAroundFlagsAndAfterDoubleDash) {
  struct Case {
    Args words;
    Args positional;
  } cases[] = {
      {{"run", "a", "--all", "b"}, {"a", "b"}},
      {{"run", "--count", "3", "a"}, {"a"}},
      {{"run", "--all", "true"}, {"true"}},  // a boolean takes a value only after "="
      {{"run", "-a", "false"}, {"false"}},
      {{"run", "--", "--all", "-n"}, {"--all", "-n"}},
      {{"run", "a", "--", "--"}, {"a", "--"}},
      {{"run", "-"}, {"-"}},
      {{"run", "run"}, {"run"}},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = testing::RunTree(t.root, c.words);
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(t.seen, c.positional) << ::testing::PrintToString(c.words);
  }
  Tree t;
  // The table checks the words alone; this shows that "--all" after "--" also leaves the flag at
  // its default.
  ASSERT_FALSE(testing::RunTree(t.root, {"run", "--", "--all"}).err);
  EXPECT_EQ(t.value("all"), "false");
}

// A message names the flag differently by kind of error: an unknown or unfinished flag as it was
// typed, with the whole group for a letter, but a bad value with both forms, "-n, --count", even
// when "-nx" was typed.
TEST(Parse, ErrorsUseTheUsualWordsAndStopBeforeRunning) {
  struct Case {
    Args words;
    const char* message;
  } cases[] = {
      {{"run", "--foo"}, "unknown flag: --foo"},
      {{"run", "--foo=1"}, "unknown flag: --foo"},
      {{"run", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"run", "-axb"}, "unknown shorthand flag: 'x' in -axb"},
      {{"run", "--count"}, "flag needs an argument: --count"},
      {{"run", "-n"}, "flag needs an argument: 'n' in -n"},
      {{"run", "-an"}, "flag needs an argument: 'n' in -an"},
      {{"run", "--count=x"}, "invalid argument \"x\" for \"-n, --count\" flag: parsing \"x\": invalid syntax"},
      {{"run", "-nx"}, "invalid argument \"x\" for \"-n, --count\" flag: parsing \"x\": invalid syntax"},
      {{"run", "--count=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-n, --count\" flag: parsing "
       "\"99999999999999999999\": value out of range"},
      {{"run", "--all=maybe"}, "invalid argument \"maybe\" for \"-a, --all\" flag: parsing \"maybe\": invalid syntax"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = testing::RunTree(t.root, c.words);
    ASSERT_TRUE(r.err) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err.Message(), c.message);
    EXPECT_FALSE(t.ran);
    // The command reported is the one whose flags failed to parse, not the root where the run
    // started; the usage printed below is its usage too.
    EXPECT_EQ(r.cmd, t.run);
    EXPECT_EQ(r.err_text, std::string("Error: ") + c.message + "\n");
    EXPECT_EQ(r.out, t.run->UsageText() + "\n");  // usage follows on the output stream
  }
}

TEST(Parse, LocalFlagsOfTheRootAreNotInherited) {
  Tree t;
  (void)t.root.Flags().AddBool("local", "l", false, "root only");
  // run sees the persistent flags of the root but not those added through Flags(), so --local is
  // unknown after its name.
  auto r = testing::RunTree(t.root, {"run", "--local"});
  EXPECT_EQ(r.err.Message(), "unknown flag: --local");
}

TEST(Parse, DeprecatedFlagsWarnOnTheErrorStreamAndStillWork) {
  Tree t;
  ASSERT_FALSE(t.run->MarkFlagDeprecated("name", "use --label instead"));
  ASSERT_FALSE(t.run->MarkFlagShorthandDeprecated("count", "use --count instead"));

  // Notices follow the order of the words. -n warns about its letter, while --count sets the same
  // flag without a notice and, coming later, replaces 2 with 3.
  auto r = testing::RunTree(t.root, {"run", "--name=a", "-n", "2", "--count=3"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.err_text,
            "Flag --name has been deprecated, use --label instead\n"
            "Flag shorthand -n has been deprecated, use --count instead\n");
  // Notices stay off the output stream, where they would mix with what a command prints.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(t.value("name"), "a");
  EXPECT_EQ(t.value("count"), "3");

  Tree quiet;
  ASSERT_FALSE(quiet.run->MarkFlagShorthandDeprecated("count", "use --count instead"));
  auto longForm = testing::RunTree(quiet.root, {"run", "--count=3"});
  EXPECT_EQ(longForm.err_text, "");  // the long form of a flag with a deprecated letter is fine
}

// Even "--help" and "--" reach the command as plain words, and "x", which is no valid count,
// causes no error.
TEST(Parse, DisabledFlagParsingPassesEveryWord) {
  Tree t;
  t.run->disableFlagParsing = true;
  auto r = testing::RunTree(t.root, {"run", "--count", "x", "-q", "--help", "--"});
  ASSERT_FALSE(r.err) << r.err.Message();
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(t.seen, (Args{"--count", "x", "-q", "--help", "--"}));
}

}  // namespace
}  // namespace kivo::cmdtree
