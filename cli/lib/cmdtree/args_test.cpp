/*
 * Checks the positional-argument rules first on their own, by calling them on a command with a
 * prepared word list, and then through whole runs of a small tree with testing::RunTree. The
 * direct calls pin down the exact messages, while the tree runs show when a rule is applied, which
 * words reach it and whether the command's function still runs after a refusal.
 */
#include <gtest/gtest.h>

#include "testing_test.h"

namespace kivo::cmdtree {
namespace {

TEST(ArgsRules, AcceptAndRefuseWithTheirMessages) {
  Command root("kivo");
  // The child belongs to root, and the pointer stays usable as long as root keeps it. Its place
  // under root is what makes the messages say "kivo get".
  Command* cmd = root.AddCommand(std::make_unique<Command>("get"));
  cmd->validArgs = {"bash", "zsh\tZ shell"};
  struct Case {
    ArgsRule rule;
    Args args;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {NoArgs(), {}, nullptr},
      {NoArgs(), {"x", "y"}, "unknown command \"x\" for \"kivo get\""},
      {ArbitraryArgs(), {"a", "b", "c"}, nullptr},
      {ExactArgs(1), {"a"}, nullptr},
      {ExactArgs(1), {}, "accepts 1 arg(s), received 0"},
      {ExactArgs(0), {"a"}, "accepts 0 arg(s), received 1"},
      {MaximumNArgs(1), {}, nullptr},
      {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {MinimumNArgs(2), {"a", "b", "c"}, nullptr},
      {MinimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
      {RangeArgs(1, 2), {"a", "b"}, nullptr},
      {RangeArgs(1, 2), {}, "accepts between 1 and 2 arg(s), received 0"},
      {RangeArgs(1, 2), {"a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {OnlyValidArgs(), {"bash", "zsh"}, nullptr},  // a description after a tab is not part of the value
      {OnlyValidArgs(), {"sh"}, "invalid argument \"sh\" for \"kivo get\""},
      {MatchAll({ExactArgs(1), OnlyValidArgs()}), {"zsh"}, nullptr},
      {MatchAll({ExactArgs(1), OnlyValidArgs()}), {"sh"}, "invalid argument \"sh\" for \"kivo get\""},
      {MatchAll({ExactArgs(1), OnlyValidArgs()}), {}, "accepts 1 arg(s), received 0"},
  };
  for (const auto& c : cases) {
    Error err = c.rule(*cmd, c.args);
    // An Error converts to true when it holds a failure, so an accepted list must convert to
    // false.
    if (c.message == nullptr) {
      EXPECT_FALSE(err) << ::testing::PrintToString(c.args) << ": " << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.message) << ::testing::PrintToString(c.args);
    }
  }
}

TEST(ArgsRules, OnlyValidArgsAcceptsAnythingWithoutAList) {
  Command cmd("x");
  EXPECT_FALSE(OnlyValidArgs()(cmd, {"whatever"}));
}

TEST(ArgsRules, UnsetRuleTakesAnyWordOnALeafButNoneOnAGroup) {
  Command root("kivo");
  bool ran = false;
  Command* leaf = root.AddCommand(std::make_unique<Command>("leaf"));
  leaf->run = [&](Command&, const Args&) { ran = true; };
  Command* group = root.AddCommand(std::make_unique<Command>("group"));
  group->run = [&](Command&, const Args&) { ran = true; };
  // Having a sub-command is what makes this one a group; its own run function alone would leave it
  // a leaf that takes any word.
  group->AddCommand(std::make_unique<Command>("child"))->run = [](Command&, const Args&) {};

  EXPECT_FALSE(testing::RunTree(root, {"leaf", "a", "b"}).err);
  EXPECT_TRUE(ran);

  // The leaf's run set this to true, so it is cleared to make the check after the group's run
  // meaningful.
  ran = false;
  // Two letters of "child" are swapped, which is at most two edits away, so the name is still
  // suggested.
  auto r = testing::RunTree(root, {"group", "chlid"});
  EXPECT_EQ(r.err.Message(),
            "unknown command \"chlid\" for \"kivo group\"\n\nDid you mean this?\n\tchild\n");
  EXPECT_FALSE(ran);
}

TEST(ArgsRules, RuleRunsOnPositionalWordsOnly) {
  Command root("kivo");
  // The command is found by the first word, "get"; the rest of the text is not part of its name.
  Command* cmd = root.AddCommand(std::make_unique<Command>("get <url>"));
  (void)cmd->Flags().AddString("output", "o", "json", "format");
  cmd->args = ExactArgs(1);
  Args seen;
  cmd->runE = [&](Command&, const Args& args) -> Error {
    seen = args;
    return {};
  };
  // The flag takes "yaml" as its value, so of the three words after "get" just "/x" is counted and
  // ExactArgs(1) accepts.
  auto r = testing::RunTree(root, {"get", "-o", "yaml", "/x"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(seen, Args{"/x"});
  // Without "/x" nothing positional is left, and the count is 0 even though two words follow the
  // command name.
  EXPECT_EQ(testing::RunTree(root, {"get", "-o", "yaml"}).err.Message(), "accepts 1 arg(s), received 0");
}

}  // namespace
}  // namespace kivo::cmdtree
