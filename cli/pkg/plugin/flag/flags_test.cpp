// Flags registered on a real command tree and run through its parser.
#include <gtest/gtest.h>

#include "pkg/plugin/flag/bool.h"
#include "pkg/plugin/flag/decoder.h"
#include "pkg/plugin/flag/enum.h"
#include "pkg/plugin/flag/int.h"
#include "pkg/plugin/flag/string.h"

namespace kivo::plugin::flag {
namespace {

using cmdtree::Args;

// A root with one leaf carrying the flags of the given records.
struct Tree {
  cmdtree::Command root{"kivo"};
  // Points into the tree; the root owns the command.
  cmdtree::Command* leaf = nullptr;
  // Kept for the life of the tree because runE renders through them.
  std::vector<std::unique_ptr<Flag>> flags;
  // One entry per record, in record order, added only when runE is reached.
  std::vector<std::string> rendered;
  bool ran = false;
  std::vector<std::string> hookLog;
  io::StringWriter out, err;

  // The earlier hook must be set before the flags are added, because a flag's check wraps the
  // preRunE it finds; set afterwards, the hook would replace the checks. The lambdas capture this,
  // so a Tree has to stay where it was built.
  explicit Tree(const std::vector<std::string>& records, bool earlierHook = false) {
    auto node = std::make_unique<cmdtree::Command>("leaf");
    if (earlierHook) {
      node->preRunE = [this](cmdtree::Command&, const Args&) {
        hookLog.push_back("earlier");
        return errors::Error();
      };
    }
    for (const auto& r : records) {
      auto f = DecodeRaw(r);
      EXPECT_TRUE(f.ok()) << r << ": " << f.err().Message();
      EXPECT_FALSE(f.value()->AddToCommand(*node)) << r;
      flags.push_back(std::move(f).value());
    }
    node->runE = [this](cmdtree::Command& cmd, const Args&) {
      ran = true;
      for (const auto& f : flags) rendered.push_back(f->Render(cmd));
      return errors::Error();
    };
    leaf = root.AddCommand(std::move(node));
    root.SetOut(&out);
    root.SetErr(&err);
  }

  // Execution starts at the root, so the leaf's name goes in front of the words, as a user would
  // type it. The rendered texts and the hook log add up over repeated runs.
  errors::Error Run(Args words) {
    words.insert(words.begin(), "leaf");
    root.SetArgs(std::move(words));
    return root.Execute();
  }
};

// A rename replaces the dashes and the name together: "--pace" gives "--pace=fast", and "pace:"
// without the equals sign gives "pace: fast". The command line accepts 0x10 as 16, but a default
// of "0x10" becomes 0, since a text default must be plain decimal. The default -3.9 loses its
// fraction and becomes -3.
TEST(Render, Forms) {
  struct Case {
    std::string record;
    Args words;
    std::string want;
  } cases[] = {
      {R"({"name":"speed"})", {"--speed", "fast"}, "--speed=fast"},
      {R"({"name":"speed","render":{"noEqualsSign":true}})", {"--speed", "fast"}, "--speed fast"},
      {R"({"name":"speed","shorthand":"s","render":{"short":true}})", {"-s", "fast"}, "-s fast"},
      {R"({"name":"speed","render":{"rename":"--pace"}})", {"--speed=fast"}, "--pace=fast"},
      {R"({"name":"speed","render":{"rename":"pace:","noEqualsSign":true}})", {"--speed=fast"}, "pace: fast"},
      {R"({"name":"speed","render":{"short":true}})", {"--speed", "fast"}, "- fast"},
      {R"({"name":"name"})", {}, "--name="},
      {R"({"name":"name","value":"dflt"})", {}, "--name=dflt"},
      {R"({"name":"name"})", {"--name", "a b"}, "--name=a b"},
      {R"({"name":"v","type":"bool"})", {"--v=false"}, "--v"},
      {R"({"name":"v","type":"bool","value":true})", {}, ""},
      {R"({"name":"v","type":"bool","shorthand":"x","render":{"short":true}})", {"-x"}, "-x"},
      {R"({"name":"n","type":"int"})", {"--n=0x10"}, "--n=16"},
      {R"({"name":"n","type":"int","value":"0x10"})", {}, "--n=0"},
      {R"({"name":"n","type":"int","value":-3.9})", {}, "--n=-3"},
      {R"({"name":"d","type":"dir"})", {"--d", "/tmp"}, "--d=/tmp"},
      {R"({"name":"f","type":"file","value":"a.yaml"})", {}, "--f=a.yaml"},
      {R"({"name":"e","type":"enum","values":["x","y"],"value":"y"})", {}, "--e=y"},
  };
  for (const auto& c : cases) {
    Tree t({c.record});
    errors::Error e = t.Run(c.words);
    ASSERT_FALSE(e) << c.record << ": " << e.Message();
    // This has to be an ASSERT, because the next line reads element 0.
    ASSERT_EQ(t.rendered.size(), 1u);
    EXPECT_EQ(t.rendered[0], c.want) << c.record;
  }
}

// The flag is decoded but never added to the leaf, so Render looks up a name that the command does
// not know and must return empty text rather than fail.
TEST(Render, AFlagMissingFromTheCommandRendersNothing) {
  Tree t({});
  auto f = DecodeRaw(R"({"name":"other"})");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.value()->Render(*t.leaf), "");
}

// With no words on the command line, the parsed values are the defaults themselves. For int flags
// 3.99 is cut to 3, and "12abc" gives 0 because the whole text has to be a number. On a text flag
// 1000000 is held as a double and prints as "1e+06".
TEST(Defaults, ReachTheCommandLineParser) {
  Tree t({R"({"name":"b","type":"bool","value":"yes"})", R"({"name":"c","type":"bool","value":1})",
          R"({"name":"n","type":"int","value":3.99})", R"({"name":"m","type":"int","value":"12abc"})",
          R"({"name":"s","value":1000000})"});
  ASSERT_FALSE(t.Run({}));
  EXPECT_EQ(t.leaf->GetBool("b").value(), false);
  EXPECT_EQ(t.leaf->GetBool("c").value(), true);
  EXPECT_EQ(t.leaf->GetInt("n").value(), 3);
  EXPECT_EQ(t.leaf->GetInt("m").value(), 0);
  EXPECT_EQ(t.leaf->GetString("s").value(), "1e+06");
  // The indexes follow the order of the records: 1 is c, 2 is n and 4 is s. Casting to a reference
  // throws std::bad_cast if a record decoded to another type.
  EXPECT_EQ(dynamic_cast<const Bool&>(*t.flags[1]).ValueAsString(*t.leaf), "true");
  EXPECT_EQ(dynamic_cast<const Int&>(*t.flags[2]).ValueAsString(*t.leaf), "3");
  EXPECT_EQ(dynamic_cast<const StringFlag&>(*t.flags[4]).ValueAsString(*t.leaf), "1e+06");
  // A command without these flags gives empty text, which callers can tell from a real "0" or
  // "false".
  cmdtree::Command bare("bare");
  EXPECT_EQ(dynamic_cast<const Int&>(*t.flags[2]).ValueAsString(bare), "");
  EXPECT_EQ(dynamic_cast<const Bool&>(*t.flags[1]).ValueAsString(bare), "");
}

// The checks judge the value in effect, not just a typed one. With no words, speed fails because
// its empty default is not in the list, and count fails because its default 0 is below 1. A bound
// of 0 is a real bound: with max 0 the default passes and 1 fails. With min 5 and max 2 the value
// 3 breaks both, and the minimum is reported because it is tested first.
TEST(Checks, EnumerationAndRange) {
  const std::string speed = R"({"name":"speed","type":"enum","values":["fast","slow"]})";
  const std::string count = R"({"name":"count","type":"int","min":1})";
  struct Case {
    std::vector<std::string> records;
    Args words;
    std::string err;  // "" for success
  } cases[] = {
      {{speed}, {}, "invalid value: speed (must be one of fast, slow)"},
      {{speed}, {"--speed", "medium"}, "invalid value: speed (must be one of fast, slow)"},
      {{speed}, {"--speed", "FAST"}, "invalid value: speed (must be one of fast, slow)"},
      {{speed}, {"--speed", "slow"}, ""},
      {{R"({"name":"e","type":"enum","values":[]})"}, {"--e", ""}, "invalid value: e (must be one of )"},
      {{count}, {}, "value out of range: value 0 for count is less than min value 1"},
      {{count}, {"--count", "1"}, ""},
      {{R"({"name":"n","type":"int","max":0})"}, {}, ""},
      {{R"({"name":"n","type":"int","max":0})"}, {"--n", "1"}, "value out of range: value 1 for n is greater than max value 0"},
      {{R"({"name":"n","type":"int","min":-2,"max":2})"}, {"--n=-3"}, "value out of range: value -3 for n is less than min value -2"},
      {{R"({"name":"n","type":"int","min":5,"max":2})"}, {"--n=3"}, "value out of range: value 3 for n is less than min value 5"},
      {{R"({"name":"n","shorthand":"n","type":"int","min":5})"}, {"-n", "4"}, "value out of range: value 4 for n is less than min value 5"},
      // Checks run in reverse record order: the later flag's failure is the one reported.
      {{speed, R"({"name":"mode","type":"enum","values":["a"]})"}, {}, "invalid value: mode (must be one of a)"},
      {{count, speed}, {}, "invalid value: speed (must be one of fast, slow)"},
      {{speed, count}, {}, "value out of range: value 0 for count is less than min value 1"},
      {{speed, count}, {"--count=2"}, "invalid value: speed (must be one of fast, slow)"},
  };
  for (const auto& c : cases) {
    Tree t(c.records);
    errors::Error e = t.Run(c.words);
    EXPECT_EQ(e ? e.Message() : "", c.err) << c.records[0];
    // A failed check must also keep the command's body from running, not just return an error.
    EXPECT_EQ(t.ran, c.err.empty());
  }
  Tree t({speed});
  // Besides the text, the sentinel must stay recognisable through the added detail, so that
  // callers can test for the kind of failure.
  EXPECT_TRUE(errors::Is(t.Run({}), ErrInvalidValue));
  Tree r({count});
  EXPECT_TRUE(errors::Is(r.Run({}), ErrValueOutOfRange));
}

// A failing check returns before it calls the hook it wraps, so the log stays empty. In the
// passing tree the check of n wraps that of speed, which wraps the hook; each layer calls the next
// once, so the log holds exactly one entry.
TEST(Checks, KeepTheEarlierHookAndRunItOnlyAfterPassing) {
  const std::string speed = R"({"name":"speed","type":"enum","values":["fast"]})";
  Tree failing({speed}, true);
  EXPECT_TRUE(failing.Run({}));
  EXPECT_TRUE(failing.hookLog.empty());
  Tree passing({speed, R"({"name":"n","type":"int","min":0})"}, true);
  EXPECT_FALSE(passing.Run({"--speed", "fast"}));
  EXPECT_EQ(passing.hookLog, std::vector<std::string>{"earlier"});
}

TEST(Checks, TheRecordIsCopiedIntoTheCheck) {
  Tree t({});
  {
    auto f = DecodeRaw(R"({"name":"speed","type":"enum","values":["fast"]})");
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE(f.value()->AddToCommand(*t.leaf));
  }  // the flag object is gone; its check lives on
  // A check that kept a pointer to the destroyed flag would read freed memory here.
  EXPECT_EQ(errors::Text(t.Run({"--speed", "x"})), "invalid value: speed (must be one of fast)");
}

// An enum flag appends its values to the usage text, so "Speed" becomes "Speed (fast|slow)". The
// marks are set on flags with and without a shorthand, since both have to be found by name.
TEST(Register, UsageAndMarksWithOrWithoutShorthand) {
  Tree t({R"({"name":"speed","shorthand":"s","type":"enum","values":["fast","slow"],"usage":"Speed","value":"fast"})",
          R"({"name":"req","shorthand":"r","required":true})", R"({"name":"hid","shorthand":"h","hidden":true})",
          R"({"name":"old","deprecated":"use new"})", R"({"name":"short","shorthand":"q","shorthandDeprecated":"use --short"})"});
  cmdtree::FlagSet& set = t.leaf->Flags();
  EXPECT_EQ(set.Lookup("speed")->Usage(), "Speed (fast|slow)");
  EXPECT_EQ(set.Lookup("speed")->Shorthand(), "s");
  EXPECT_TRUE(set.Lookup("req")->Required());
  EXPECT_TRUE(set.Lookup("hid")->Hidden());
  EXPECT_EQ(set.Lookup("old")->Deprecated(), "use new");
  EXPECT_EQ(set.Lookup("short")->ShorthandDeprecated(), "use --short");
  // The default of speed is in its list, so the missing req is the one thing that stops this run.
  EXPECT_EQ(errors::Text(t.Run({})), "required flag(s) \"req\" not set");
  EXPECT_FALSE(t.ran);
  // Giving the flag by its shorthand satisfies the requirement too.
  Tree given({R"({"name":"req","shorthand":"r","required":true})"});
  EXPECT_FALSE(given.Run({"-r", "x"}));
}

TEST(Register, RefusedDefinitionsAreReturned) {
  cmdtree::Command cmd("leaf");
  auto first = DecodeRaw(R"({"name":"a","shorthand":"x"})");
  auto sameLetter = DecodeRaw(R"({"name":"b","shorthand":"x","type":"bool"})");
  auto longLetter = DecodeRaw(R"({"name":"c","shorthand":"xy","type":"int"})");
  // All three records decode: a taken letter or a shorthand of two letters is noticed only when
  // the flag is added to a command.
  ASSERT_TRUE(first.ok() && sameLetter.ok() && longLetter.ok());
  EXPECT_FALSE(first.value()->AddToCommand(cmd));
  EXPECT_TRUE(errors::Is(sameLetter.value()->AddToCommand(cmd), cmdtree::ErrFlagExists));
  EXPECT_TRUE(errors::Is(longLetter.value()->AddToCommand(cmd), cmdtree::ErrInvalidShorthand));
}

TEST(Completion, HintsPerType) {
  Tree t({R"({"name":"s"})", R"({"name":"e","type":"enum","values":["fast","faster","slow"]})",
          R"({"name":"f","type":"file","extensions":["yaml","yml"]})", R"({"name":"g","type":"file"})",
          R"({"name":"d","type":"dir"})"});
  // Calls the completion registered for the flag directly, with no arguments and the word typed so
  // far.
  auto complete = [&](const std::string& name, const std::string& word) {
    return t.leaf->Flags().Lookup(name)->Completion()(*t.leaf, {}, word);
  };
  auto s = complete("s", "");
  EXPECT_TRUE(s.candidates.empty());
  EXPECT_EQ(s.directive, cmdtree::DirectiveNoFileComp);
  EXPECT_EQ(complete("e", "").candidates, (std::vector<std::string>{"fast", "faster", "slow"}));
  // Candidates are filtered by prefix with case respected: "fa" keeps fast and faster, while "F"
  // keeps none.
  EXPECT_EQ(complete("e", "fa").candidates, (std::vector<std::string>{"fast", "faster"}));
  EXPECT_TRUE(complete("e", "F").candidates.empty());
  EXPECT_EQ(complete("e", "x").directive, cmdtree::DirectiveNoFileComp);
  auto f = complete("f", "");
  // The candidates here are extensions, not file names; the directive tells the shell to filter
  // its own file list by them.
  EXPECT_EQ(f.candidates, (std::vector<std::string>{"yaml", "yml"}));
  EXPECT_EQ(f.directive, cmdtree::DirectiveFilterFileExt);
  EXPECT_EQ(complete("g", "").directive, cmdtree::DirectiveDefault);
  EXPECT_EQ(complete("d", "").directive, cmdtree::DirectiveFilterDirs);
}

}  // namespace
}  // namespace kivo::plugin::flag
