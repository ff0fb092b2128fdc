// The order of execution, help short-circuits, notices and where every line goes.
#include <gtest/gtest.h>

#include "testing_test.h"

namespace kivo::cmdtree {
namespace {

using testing::RunTree;

// Makes a hook that logs "name:command args" and then returns result, so a failing hook still
// leaves its entry. With name "pre" on leaf and the arguments a and b it logs "pre:leaf a b". The
// log is held by reference and must outlive the hook; name and result are copied.
HookFunc record(std::vector<std::string>& log, std::string name, Error result = {}) {
  return [&log, name, result](Command& cmd, const Args& args) -> Error {
    std::string entry = name + ":" + cmd.Name();
    for (const auto& a : args) entry += " " + a;
    log.push_back(entry);
    return result;
  };
}

// A tree of three levels, kivo, group and leaf, whose hooks all write to one log. The hooks refer
// to this object's log, and group and leaf point at commands the root owns, so a HookTree has to
// stay where it was built.
struct HookTree {
  Command root{"kivo"};
  Command* group = nullptr;
  Command* leaf = nullptr;
  std::vector<std::string> log;

  HookTree() {
    // The entry carries the name of the command being run, not of the one that owns the hook,
    // hence "root-persistent:leaf" in the tests below.
    root.persistentPreRunE = record(log, "root-persistent");
    (void)root.PersistentFlags().AddBool("debug", "", false, "");
    group = root.AddCommand(std::make_unique<Command>("group"));
    leaf = group->AddCommand(std::make_unique<Command>("leaf"));
    leaf->preRunE = record(log, "pre");
    leaf->runE = record(log, "run");
    leaf->postRunE = record(log, "post");
  }
};

// Children are found by name, then by alias; the first of a name wins, and removing it
// brings the next one forward.
TEST(Tree, FindsChildrenByNameAndAlias) {
  Command root("kivo");
  Command* first = root.AddCommand(std::make_unique<Command>("get [url]"));
  Command* second = root.AddCommand(std::make_unique<Command>("get"));
  Command* other = root.AddCommand(std::make_unique<Command>("list"));
  other->aliases = {"ls", "get"};  // set after the child was added
  // All three children answer to "get": two by name and one by alias. The one added first under
  // that name has to win.
  EXPECT_EQ(root.FindChild("get"), first);
  EXPECT_EQ(root.FindChild("ls"), other);
  EXPECT_EQ(root.FindChild("nope"), nullptr);
  // Removing hands ownership back, so first stays a valid pointer, held by removed until it is
  // added again under its new name.
  auto removed = root.RemoveCommand(first);
  EXPECT_EQ(root.FindChild("get"), second);
  removed->use = "_get";
  root.AddCommand(std::move(removed));
  EXPECT_EQ(root.FindChild("get"), second);
  EXPECT_EQ(root.FindChild("_get"), first);
  second->use = "fetch";  // renamed in place
  EXPECT_EQ(root.FindChild("fetch"), second);
  // No child is named "get" any longer, so the search falls through to the alias of the third one.
  EXPECT_EQ(root.FindChild("get"), other);
}

TEST(Execute, HooksRunInOrderWithThePositionalArguments) {
  HookTree t;
  // The first two words choose the command; what is left, a and b, reaches each hook and the run
  // function alike.
  auto r = RunTree(t.root, {"group", "leaf", "a", "b"});
  // An Error is true when it holds a failure, so ASSERT_FALSE here means that the run succeeded.
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.cmd, t.leaf);
  EXPECT_EQ(t.log, (std::vector<std::string>{"root-persistent:leaf a b", "pre:leaf a b", "run:leaf a b",
                                             "post:leaf a b"}));
}

TEST(Execute, OnlyTheNearestPersistentPreRunHookRuns) {
  HookTree t;
  // The search for this hook goes up from the leaf and stops at group, so the root's own hook
  // leaves no entry in the log.
  t.group->persistentPreRunE = record(t.log, "group-persistent");
  ASSERT_FALSE(RunTree(t.root, {"group", "leaf"}).err);
  EXPECT_EQ(t.log, (std::vector<std::string>{"group-persistent:leaf", "pre:leaf", "run:leaf", "post:leaf"}));
}

TEST(Execute, AFailingStepStopsTheStepsAfterIt) {
  const Error boom = errors::New("boom");
  // The field failing names the hook to replace by one that returns boom; log lists what should
  // have run, up to and including that hook.
  struct Case {
    const char* failing;
    std::vector<std::string> log;
  } cases[] = {
      {"root-persistent", {"root-persistent:leaf"}},
      {"pre", {"root-persistent:leaf", "pre:leaf"}},
      {"run", {"root-persistent:leaf", "pre:leaf", "run:leaf"}},  // no post-run after a failure
      {"post", {"root-persistent:leaf", "pre:leaf", "run:leaf", "post:leaf"}},
  };
  for (const auto& c : cases) {
    // A fresh tree for each case, since both the log and the replaced hook would carry over to the
    // next one.
    HookTree t;
    std::string f = c.failing;
    if (f == "root-persistent") t.root.persistentPreRunE = record(t.log, f, boom);
    if (f == "pre") t.leaf->preRunE = record(t.log, f, boom);
    if (f == "run") t.leaf->runE = record(t.log, f, boom);
    if (f == "post") t.leaf->postRunE = record(t.log, f, boom);
    auto r = RunTree(t.root, {"group", "leaf"});
    EXPECT_TRUE(errors::Is(r.err, boom)) << f;
    EXPECT_EQ(t.log, c.log) << f;
    EXPECT_EQ(r.err_text, "Error: boom\n");
    // UsageText ends in a newline and the run writes one more, so a blank line follows the usage.
    // The error itself goes to the other stream.
    EXPECT_EQ(r.out, t.leaf->UsageText() + "\n");
  }
}

TEST(Execute, ArgumentsAreCheckedBeforeAnyHook) {
  HookTree t;
  // NoArgs refuses any positional word. The empty log shows that even the root's persistent hook
  // waits for this check.
  t.leaf->args = NoArgs();
  auto r = RunTree(t.root, {"group", "leaf", "extra"});
  EXPECT_EQ(r.err.Message(), "unknown command \"extra\" for \"kivo group leaf\"");
  EXPECT_TRUE(t.log.empty());
}

TEST(Execute, RequiredFlagsAreCheckedAfterThePreRunHookAndBeforeRun) {
  HookTree t;
  (void)t.root.PersistentFlags().AddString("token", "", "", "");
  (void)t.leaf->Flags().AddString("zone", "z", "", "");
  (void)t.leaf->Flags().AddInt("a-count", "", 0, "");
  (void)t.leaf->Flags().AddBool("free", "", false, "");
  // Marked on the root, where the flag lives, yet enforced when the leaf runs. The flag "free" is
  // never marked and so must not turn up in the message.
  ASSERT_FALSE(t.root.MarkFlagRequired("token"));
  ASSERT_FALSE(t.leaf->MarkFlagRequired("zone"));
  ASSERT_FALSE(t.leaf->MarkFlagRequired("a-count"));
  EXPECT_EQ(t.leaf->MarkFlagRequired("nope").Message(), "no such flag -nope");

  auto r = RunTree(t.root, {"group", "leaf"});
  // The missing flags are listed by name, not in the order they were added or marked: "zone" was
  // added before "a-count" and still comes last.
  EXPECT_EQ(r.err.Message(), "required flag(s) \"a-count\", \"token\", \"zone\" not set");
  // Both pre-run hooks have left their entries and "run" has not, which places the check between
  // them.
  EXPECT_EQ(t.log, (std::vector<std::string>{"root-persistent:leaf", "pre:leaf"}));

  // A second tree, because the first one still requires "token" and "a-count".
  HookTree given;
  (void)given.leaf->Flags().AddString("zone", "z", "", "");
  ASSERT_FALSE(given.leaf->MarkFlagRequired("zone"));
  EXPECT_FALSE(RunTree(given.root, {"group", "leaf", "-z", ""}).err);  // given, even empty
}

TEST(Execute, HelpShortCircuitsWhereverItIsAsked) {
  // The field helpOf names the command whose help is expected. It is a name and not a pointer
  // because each case builds its own tree.
  struct Case {
    Args words;
    const char* helpOf;
  } cases[] = {
      {{}, "kivo"},                                 // the root has no run function
      {{"group"}, "group"},                         // nor has a group
      {{"group", "whatever", "--debug"}, "group"},  // whatever follows
      {{"group", "leaf", "--help"}, "leaf"},
      {{"group", "leaf", "-h"}, "leaf"},
      {{"group", "--help", "leaf"}, "leaf"},
      {{"--help", "group", "leaf", "a"}, "leaf"},
      {{"help", "group", "leaf"}, "leaf"},
      {{"help"}, "kivo"},
  };
  for (const auto& c : cases) {
    HookTree t;
    // With NoArgs and a required flag on the leaf, an ordinary run of these words would fail.
    // Success therefore shows that help is answered before both checks.
    t.leaf->args = NoArgs();
    (void)t.leaf->Flags().AddString("zone", "", "", "");
    ASSERT_FALSE(t.leaf->MarkFlagRequired("zone"));
    auto r = RunTree(t.root, c.words);
    ASSERT_FALSE(r.err) << ::testing::PrintToString(c.words) << ": " << r.err.Message();
    Command* target = std::string(c.helpOf) == "kivo" ? &t.root : std::string(c.helpOf) == "group" ? t.group : t.leaf;
    EXPECT_EQ(r.out, target->HelpText()) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err_text, "");
    // Nothing of the target ran; the help command itself is a command like any other.
    std::vector<std::string> want;
    // For "help group leaf" the expected entry is "root-persistent:help group leaf": help is a
    // child of the root, so the root's hook runs for it, with the topic words as arguments. The
    // lambda is called on the spot to join them.
    if (!c.words.empty() && c.words[0] == "help") want.push_back("root-persistent:help" + [&] {
      std::string rest;
      for (std::size_t i = 1; i < c.words.size(); ++i) rest += " " + c.words[i];
      return rest;
    }());
    EXPECT_EQ(t.log, want) << ::testing::PrintToString(c.words);
  }
}

TEST(Execute, HelpForAnUnknownTopicFails) {
  HookTree t;
  // The walk gets as far as group and is left with "nope", but the message quotes the whole topic
  // as it was typed.
  auto r = RunTree(t.root, {"help", "group", "nope"});
  EXPECT_EQ(r.err.Message(), "unknown help topic \"group nope\"");
  EXPECT_EQ(r.err_text, "Error: unknown help topic \"group nope\"\n");
}

TEST(Execute, UnknownFirstWordFailsWithSuggestionsAndTheRunLine) {
  Command root("kivo");
  // Gives each child a run function, so that it counts as an available command and can be
  // suggested.
  auto add = [&](const char* use) {
    Command* c = root.AddCommand(std::make_unique<Command>(use));
    c->run = [](Command&, const Args&) {};
    return c;
  };
  add("version");
  add("verify");
  // "launch" is spelled nothing like "open", so only this list can bring the suggestion about.
  add("open")->suggestFor = {"launch"};
  // This one and the next also start with "ver", but a hidden or deprecated command must not be
  // suggested: "ver" may offer only version and verify.
  add("vertigo")->hidden = true;
  add("versus")->deprecated = "gone";

  // The cases cover a misspelling, a prefix, a suggestFor word behind a flag, no match at all, and
  // the built-in help, which can be suggested though the test never adds it. Without suggestions
  // the "Run" line follows the error directly, with no blank line between.
  struct Case {
    Args words;
    const char* stderrText;
  } cases[] = {
      {{"verson"},
       "Error: unknown command \"verson\" for \"kivo\"\n\nDid you mean this?\n\tversion\n\n"
       "Run 'kivo --help' for usage.\n"},
      {{"ver"},
       "Error: unknown command \"ver\" for \"kivo\"\n\nDid you mean this?\n\tversion\n\tverify\n\n"
       "Run 'kivo --help' for usage.\n"},
      {{"--debug=1", "launch"},
       "Error: unknown command \"launch\" for \"kivo\"\n\nDid you mean this?\n\topen\n\n"
       "Run 'kivo --help' for usage.\n"},
      {{"zzzz"}, "Error: unknown command \"zzzz\" for \"kivo\"\nRun 'kivo --help' for usage.\n"},
      {{"hlep"}, "Error: unknown command \"hlep\" for \"kivo\"\n\nDid you mean this?\n\thelp\n\n"
                 "Run 'kivo --help' for usage.\n"},
  };
  (void)root.PersistentFlags().AddBool("debug", "", false, "");
  for (const auto& c : cases) {
    auto r = RunTree(root, c.words);
    ASSERT_TRUE(r.err);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(r.err.Message().rfind("unknown command", 0), 0u);
    EXPECT_EQ(r.err_text, c.stderrText);
    EXPECT_EQ(r.out, "");
    // No child matched, so the command reported is the root, where the search began.
    EXPECT_EQ(r.cmd, &root);
  }
}

// The notice goes where the flags' deprecation notices go, so that output stays the
// command's own.
TEST(Execute, DeprecatedCommandsNoticeOnTheErrorStreamAndRun) {
  Command root("kivo");
  bool ran = false;
  Command* old = root.AddCommand(std::make_unique<Command>("old"));
  old->deprecated = "use new instead";
  old->run = [&](Command&, const Args&) { ran = true; };
  auto r = RunTree(root, {"old"});
  ASSERT_FALSE(r.err);
  EXPECT_TRUE(ran);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err_text, "Command \"old\" is deprecated, use new instead\n");
}

TEST(Execute, VersionFlagPrintsNameAndVersion) {
  Command root("kivo");
  root.version = "v1.2.3";
  root.AddCommand(std::make_unique<Command>("x"))->run = [](Command&, const Args&) {};
  // The root has no run function and would otherwise show its help, so the version flag has to be
  // answered ahead of that.
  for (Args words : {Args{"--version"}, Args{"-v"}}) {
    auto r = RunTree(root, words);
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.out, "kivo version v1.2.3\n");
  }
  EXPECT_EQ(root.LookupFlag("version")->Usage(), "version for kivo");

  Command taken("tool");
  // Here "-v" already belongs to "verbose". The version flag must still be made, without a letter,
  // and work by its full name.
  taken.version = "2";
  taken.run = [](Command&, const Args&) {};
  (void)taken.Flags().AddBool("verbose", "v", false, "");
  auto r = RunTree(taken, {"--version"});
  EXPECT_EQ(r.out, "tool version 2\n");
  EXPECT_EQ(taken.LookupFlag("version")->Shorthand(), "");
  // Asking for the version must not set the flag that holds the letter.
  EXPECT_FALSE(taken.LookupFlag("verbose")->Changed());
}

TEST(Execute, SilencedErrorsAndUsage) {
  struct Case {
    // Silence on either the root or the command is enough: an error is wanted only if both error
    // switches are off, and usage only if both usage switches are off. The two kinds do not affect
    // each other.
    bool rootErrors, rootUsage, cmdErrors, cmdUsage, wantError, wantUsage;
  } cases[] = {
      {false, false, false, false, true, true},  {false, false, true, false, false, true},
      {false, false, false, true, true, false},  {true, false, false, false, false, true},
      {false, true, false, false, true, false},  {false, false, true, true, false, false},
  };
  for (const auto& c : cases) {
    Command root("kivo");
    root.silenceErrors = c.rootErrors;
    root.silenceUsage = c.rootUsage;
    Command* cmd = root.AddCommand(std::make_unique<Command>("get"));
    cmd->silenceErrors = c.cmdErrors;
    cmd->silenceUsage = c.cmdUsage;
    cmd->runE = [](Command&, const Args&) { return errors::New("failed"); };
    auto r = RunTree(root, {"get"});
    // Silencing changes only what is printed; the caller still gets the error.
    EXPECT_EQ(r.err.Message(), "failed");
    EXPECT_EQ(r.err_text, c.wantError ? "Error: failed\n" : "");
    EXPECT_EQ(r.out, c.wantUsage ? cmd->UsageText() + "\n" : "");
  }
}

TEST(Execute, StreamsAreInheritedAndReplaceable) {
  Command root("kivo");
  Command* group = root.AddCommand(std::make_unique<Command>("group"));
  Command* leaf = group->AddCommand(std::make_unique<Command>("leaf"));
  io::StringWriter rootOut, groupOut;
  io::StringReader in("input");
  root.SetOut(&rootOut);
  root.SetIn(&in);
  // The leaf has no writer of its own, so the lookup climbs past group to the root.
  EXPECT_EQ(&leaf->OutOrStdout(), &rootOut);
  EXPECT_EQ(&leaf->InOrStdin(), &in);
  // No command on the way up has an error writer, so the process's standard error is the last
  // resort.
  EXPECT_EQ(&leaf->ErrOrStderr(), &io::Stderr());
  // OwnOut reports only what was set on the command itself, and is null when the writer is
  // inherited.
  EXPECT_EQ(leaf->OwnOut(), nullptr);
  // A nearer writer set after the first lookup takes over at once, so an earlier answer must not
  // be remembered.
  group->SetOut(&groupOut);
  EXPECT_EQ(&leaf->OutOrStdout(), &groupOut);
  leaf->run = [](Command& cmd, const Args&) { (void)cmd.OutOrStdout().Write("hi\n"); };
  root.SetArgs({"group", "leaf"});
  EXPECT_FALSE(root.Execute());
  EXPECT_EQ(groupOut.str(), "hi\n");
  EXPECT_EQ(rootOut.str(), "");
}

TEST(Execute, FindWalksNamesAndAliasesAndReturnsTheRest) {
  Command root("kivo");
  (void)root.PersistentFlags().AddString("config", "c", "", "");
  Command* api = root.AddCommand(std::make_unique<Command>("api"));
  Command* get = api->AddCommand(std::make_unique<Command>("get [url]"));
  get->aliases = {"g", "fetch"};
  Args rest;
  // The walk takes "api" and then the alias "fetch", and stops at "/x", which is no child. The
  // second "api" therefore stays in rest as a plain word.
  EXPECT_EQ(root.Find({"api", "fetch", "/x", "-c", "api"}, rest), get);
  EXPECT_EQ(rest, (Args{"/x", "-c", "api"}));
  // Only the words that chose a command are taken out; the flag and its value stay in rest, in
  // their order. The flag must be known to take a value, or the first "api" would be read as the
  // command.
  EXPECT_EQ(root.Find({"-c", "api", "api", "g"}, rest), get);  // "-c api" is a flag and its value
  EXPECT_EQ(rest, (Args{"-c", "api"}));
  // The "--" ends the search for commands, so "get" after it is not looked up.
  EXPECT_EQ(root.Find({"api", "--", "get"}, rest), api);
  // When the first word matches nothing the result is the root itself, not null.
  EXPECT_EQ(root.Find({"nope", "api"}, rest), &root);
  EXPECT_EQ(api->FindChild("fetch"), get);
  EXPECT_EQ(get->CommandPath(), "kivo api get");
  EXPECT_EQ(&get->Root(), &root);

  // Ownership moves to removed, so get can still be used below. Its parent link is cleared, and
  // removing it a second time yields null.
  auto removed = api->RemoveCommand(get);
  ASSERT_EQ(removed.get(), get);
  EXPECT_EQ(removed->Parent(), nullptr);
  EXPECT_EQ(api->FindChild("get"), nullptr);
  EXPECT_EQ(api->RemoveCommand(get), nullptr);
}

TEST(Execute, TypedReadsOfFlags) {
  Command root("kivo");
  (void)root.PersistentFlags().AddBool("debug", "", false, "");
  Command* cmd = root.AddCommand(std::make_unique<Command>("x"));
  (void)cmd->Flags().AddInt("count", "", 4, "");
  (void)cmd->Flags().AddString("name", "", "n", "");
  EXPECT_EQ(cmd->GetInt("count").value(), 4);
  EXPECT_EQ(cmd->GetString("name").value(), "n");
  // The flag is defined on the root as persistent, and the child reads it as if it were its own.
  EXPECT_FALSE(cmd->GetBool("debug").value());
  // The type asked for has to be the flag's own; the text is not converted, and both types are
  // named in the error.
  EXPECT_EQ(cmd->GetBool("name").err().Message(), "trying to get bool value of flag of type string");
  EXPECT_EQ(cmd->GetString("nope").err().Message(), "flag accessed but not defined: nope");
  EXPECT_FALSE(cmd->RegisterFlagCompletion("name", [](Command&, const Args&, const std::string&) {
    return Completions{};
  }));
  // The result is an Error, so true means that the registration was refused: there is no flag of
  // this name.
  EXPECT_TRUE(cmd->RegisterFlagCompletion("nope", nullptr));
}

}  // namespace
}  // namespace kivo::cmdtree

namespace kivo::cmdtree {
namespace {

TEST(Execute, ErrorAndUsageGoToTheStreamsOfTheRunNotToACommandsOwn) {
  // An output hook may point a command's output at a capture; a failure is still shown
  // on the streams the run was given.
  Command root("kivo");
  Command* get = root.AddCommand(std::make_unique<Command>("get"));
  io::StringWriter capture;
  get->runE = [&](Command& cmd, const Args&) -> Error {
    // The command redirects its output in the middle of its run. Its own text then goes to
    // capture, but the usage shown after the failure must not follow it there.
    cmd.SetOut(&capture);
    (void)cmd.OutOrStdout().Write("half of it");
    return errors::New("lost the connection");
  };
  auto r = testing::RunTree(root, {"get"});
  EXPECT_EQ(r.err_text, "Error: lost the connection\n");
  EXPECT_EQ(r.out, get->UsageText() + "\n");
  EXPECT_EQ(capture.str(), "half of it");
}

TEST(Execute, HelpFlagLeavesATakenLetterAlone) {
  Command root("kivo");
  Command* cmd = root.AddCommand(std::make_unique<Command>("connect"));
  (void)cmd->Flags().AddString("host", "h", "", "where to");
  cmd->run = [](Command&, const Args&) {};
  // The letter belongs to "host", so "example" is its value and no help is shown.
  auto r = testing::RunTree(root, {"connect", "-h", "example"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(cmd->LookupFlag("host")->Value(), "example");
  Flag* help = cmd->LookupFlag("help");
  ASSERT_NE(help, nullptr);
  // The help flag is still made, only without a letter, and its long form goes on working.
  EXPECT_EQ(help->Shorthand(), "");
  EXPECT_EQ(help->Usage(), "help for connect");
  EXPECT_EQ(testing::RunTree(root, {"connect", "--help"}).out, cmd->HelpText());
}

// Flags a command adds only once it is used: made once, before its words are read, and
// before the default flags take their letters; the other commands never make theirs.
TEST(Execute, DeferredFlagsAreMadeOnceWhenTheCommandIsUsed) {
  Command root("kivo");
  int made = 0, otherMade = 0;
  Command* cmd = root.AddCommand(std::make_unique<Command>("connect"));
  // Besides adding a flag, this step installs a pre-run hook, so it has to happen before the run
  // looks for hooks as well as before the words are parsed.
  cmd->deferred = [&made](Command& c) {
    ++made;
    (void)c.Flags().AddString("host", "h", "", "where to");
    c.preRunE = [](Command& self, const Args&) -> Error {
      return self.GetString("host").value() == "nowhere" ? errors::New("refused") : Error();
    };
  };
  std::string host;
  cmd->run = [&host](Command& c, const Args&) { host = c.GetString("host").value(); };
  Command* other = root.AddCommand(std::make_unique<Command>("other"));
  other->deferred = [&otherMade](Command&) { ++otherMade; };
  other->run = [](Command&, const Args&) {};

  EXPECT_FALSE(testing::RunTree(root, {"--help"}).err);
  EXPECT_EQ(made, 0) << "listing the commands needs no flags";
  auto r = testing::RunTree(root, {"connect", "-h", "example"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(host, "example");
  // The letter was already taken by "host" when the help flag was made, which proves the order of
  // the two.
  EXPECT_EQ(cmd->LookupFlag("help")->Shorthand(), "");
  // The second use meets the flag and the hook made by the first. Adding "host" again would be
  // refused as a redefinition.
  EXPECT_EQ(testing::RunTree(root, {"connect", "--host", "nowhere"}).err.Message(), "refused");
  EXPECT_NE(cmd->HelpText().find("-h, --host string"), std::string::npos) << cmd->HelpText();
  // Two runs and a call of HelpText have used the command by now, and the step ran once.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(otherMade, 0);
}

}  // namespace
}  // namespace kivo::cmdtree
