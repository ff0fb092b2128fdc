// The completion protocol as scripts see it: the lines printed by __complete.
#include <gtest/gtest.h>

#include "testing_test.h"

namespace kivo::cmdtree {
namespace {

CompletionFunc fixed(std::vector<std::string> values, unsigned directive) {
  return [values, directive](Command&, const Args&, const std::string& toComplete) {
    Completions out;
    out.directive = directive;
    for (const auto& v : values)
      if (v.rfind(toComplete, 0) == 0) out.candidates.push_back(v);
    return out;
  };
}

struct Tree {
  Command root{"kivo"};
  Args seenArgs;

  Tree() {
    (void)root.PersistentFlags().AddBool("debug", "", false, "Enable debug output");
    auto* api = root.AddCommand(std::make_unique<Command>("api"));
    api->hidden = true;
    auto* get = api->AddCommand(std::make_unique<Command>("get [url]"));
    get->shortDesc = "API GET request";
    get->aliases = {"fetch"};
    get->runE = [](Command&, const Args&) -> Error { return {}; };
    (void)get->Flags().AddString("output", "o", "json", "Output format");
    (void)get->Flags().AddString("filter", "f", "", "Output filter\nsecond line");
    (void)get->Flags().AddString("secret", "", "", "hidden");
    (void)get->MarkFlagHidden("secret");
    (void)get->Flags().AddString("file", "F", "", "a file");
    (void)get->MarkFlagShorthandDeprecated("file", "use --file");
    // Values in the order given, kept by the shell.
    (void)get->RegisterFlagCompletion("output", fixed({"json", "yaml", "raw"}, DirectiveNoFileComp | DirectiveKeepOrder));
    (void)get->RegisterFlagCompletion("file", fixed({"json", "yml"}, DirectiveFilterFileExt));

    auto* completion = root.AddCommand(std::make_unique<Command>("completion"));
    completion->shortDesc = "Generate auto-completion script";
    completion->validArgs = {"bash", "zsh", "fish", "powershell"};
    completion->args = MatchAll({ExactArgs(1), OnlyValidArgs()});
    completion->runE = [](Command&, const Args&) -> Error { return {}; };

    auto* open = root.AddCommand(std::make_unique<Command>("open"));
    open->shortDesc = "Open Kivo desktop application";
    open->run = [](Command&, const Args&) {};
    (void)open->Flags().AddBool("no-wait", "w", false, "don't wait for the app to start");

    auto* version = root.AddCommand(std::make_unique<Command>("version"));
    version->shortDesc = "Display Kivo CLI version";
    version->aliases = {"ver-info"};
    version->run = [](Command&, const Args&) {};

    auto* legacy = root.AddCommand(std::make_unique<Command>("legacy"));
    legacy->deprecated = "gone";
    legacy->run = [](Command&, const Args&) {};

    auto* dyn = root.AddCommand(std::make_unique<Command>("dyn [name]"));
    dyn->shortDesc = "Dynamic";
    dyn->run = [](Command&, const Args&) {};
    dyn->validArgsFunction = [this](Command&, const Args& args, const std::string& toComplete) {
      seenArgs = args;
      return Completions{{toComplete + "-one\tfirst", toComplete + "-two"}, DirectiveNoSpace};
    };
    (void)dyn->Flags().AddString("dir", "", "", "a directory");
    (void)dyn->RegisterFlagCompletion("dir", fixed({}, DirectiveFilterDirs));
  }

  testing::RunResult complete(Args words, bool descriptions = true) {
    words.insert(words.begin(), descriptions ? "__complete" : "__completeNoDesc");
    return testing::RunTree(root, words);
  }
};

TEST(Complete, CandidatesAndDirectiveForEachKindOfWord) {
  struct Case {
    Args words;
    std::string out;
  } cases[] = {
      // Sub-commands by prefix, sorted, hidden and deprecated left out, help included.
      {{""},
       "completion\tGenerate auto-completion script\ndyn\tDynamic\nhelp\tHelp about any command\n"
       "open\tOpen Kivo desktop application\nversion\tDisplay Kivo CLI version\n:4\n"},
      {{"ver"}, "version\tDisplay Kivo CLI version\n:4\n"},
      {{"ver-"}, "ver-info\tDisplay Kivo CLI version\n:4\n"},  // an alias when only it matches
      {{"x"}, ":4\n"},
      {{"api", ""}, "get\tAPI GET request\n:4\n"},               // a hidden group still completes
      {{"api", "fe"}, "fetch\tAPI GET request\n:4\n"},
      {{"--debug", "api", "g"}, "get\tAPI GET request\n:4\n"},
      // Flags when the word starts with "-": long and short forms, first line of the usage.
      {{"api", "get", "-"},
       "--file\ta file\n--filter\tOutput filter\n-f\tOutput filter\n--help\thelp for get\n-h\thelp for get\n"
       "--output\tOutput format\n-o\tOutput format\n--debug\tEnable debug output\n:4\n"},
      {{"api", "get", "--f"}, "--file\ta file\n--filter\tOutput filter\n:4\n"},
      {{"api", "get", "-o", "json", "--o"}, ":4\n"},  // a flag already given is not offered again
      {{"open", "-"}, "--help\thelp for open\n-h\thelp for open\n--no-wait\tdon't wait for the app to start\n"
                      "-w\tdon't wait for the app to start\n--debug\tEnable debug output\n:4\n"},
      // Flag values from the flag's completion function, in its order, with its directive.
      {{"api", "get", "--output", ""}, "json\nyaml\nraw\n:36\n"},
      {{"api", "get", "-o", "y"}, "yaml\n:36\n"},
      {{"api", "get", "/x", "--output=r"}, "--output=raw\n:36\n"},
      {{"api", "get", "-o="}, "-o=json\n-o=yaml\n-o=raw\n:36\n"},
      {{"api", "get", "--file", ""}, "json\nyml\n:8\n"},
      {{"api", "get", "--file=x"}, ":8\n"},     // extensions stay bare after "--flag="
      {{"api", "get", "--file=j"}, "json\n:8\n"},
      {{"dyn", "--dir", ""}, ":16\n"},
      // A value flag without a completion function: the shell's own file names.
      {{"api", "get", "--filter", ""}, ":0\n"},
      // A flag's value that looks like a flag is a value, and "--" ends the flags.
      {{"api", "get", "--filter", "--output", ""}, ":0\n"},
      {{"api", "get", "--", "-o", ""}, ":0\n"},
      // Valid arguments for positional words, while the rule takes one more.
      {{"completion", ""}, "bash\nzsh\nfish\npowershell\n:4\n"},
      {{"completion", "f"}, "fish\n:4\n"},
      {{"completion", "bash", ""}, ":4\n"},
      {{"completion", "--debug", "z"}, "zsh\n:4\n"},
      // After "--" a dash word is positional.
      {{"completion", "--", "-"}, ":4\n"},
      // The help command completes command paths.
      {{"help", "v"}, "version\tDisplay Kivo CLI version\n:4\n"},
      {{"help", "api", ""}, "get\tAPI GET request\n:4\n"},
      // Typed words that do not parse: an error directive and no candidates.
      {{"api", "get", "--nope", ""}, ":1\n"},
      {{"api", "get", "--nope=x"}, ":1\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.complete(c.words);
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.words);
  }
}

TEST(Complete, ValidArgsFunctionSeesPositionalArgumentsOnly) {
  Tree t;
  auto r = t.complete({"dyn", "--debug", "a", "b", "--dir", "/tmp", "pre"});
  EXPECT_EQ(r.out, "pre-one\tfirst\npre-two\n:2\n");
  EXPECT_EQ(t.seenArgs, (Args{"a", "b"}));
}

TEST(Complete, WithoutDescriptionsAndTheDirectiveOnTheErrorStream) {
  Tree t;
  auto r = t.complete({"ver"}, false);
  EXPECT_EQ(r.out, "version\n:4\n");
  EXPECT_EQ(r.err_text, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");

  Tree u;
  EXPECT_EQ(u.complete({"api", "get", "--output", ""}).err_text,
            "Completion ended with directive: ShellCompDirectiveNoFileComp, ShellCompDirectiveKeepOrder\n");
  Tree v;
  EXPECT_EQ(v.complete({"api", "get", "--filter", ""}).err_text,
            "Completion ended with directive: ShellCompDirectiveDefault\n");
}

TEST(Complete, TheCompletionCommandsAreHiddenAndRunNothingElse) {
  Tree t;
  bool ran = false;
  t.root.FindChild("open")->run = [&](Command&, const Args&) { ran = true; };
  auto r = t.complete({"open", ""});
  EXPECT_FALSE(ran);
  EXPECT_EQ(r.err_text.rfind("Completion ended", 0), 0u);
  std::string help = t.root.HelpText();
  EXPECT_EQ(help.find("__complete"), std::string::npos);
}

}  // namespace
}  // namespace kivo::cmdtree
