// Help and usage layout, compared as whole texts for a small tree.
#include <gtest/gtest.h>

#include "help.h"
#include "testing_test.h"

namespace kivo::cmdtree {
namespace {

// A small tree with a case of each thing the layout treats specially: hidden and deprecated flags,
// a hidden group, a deprecated command and a usage text of two lines. Several tests compare the
// whole output, so a changed description or flag here means changed expected texts below. api, get
// and version point at commands that the tree holds.
struct KivoLike {
  Command root{"kivo"};
  Command* api = nullptr;
  Command* get = nullptr;
  Command* version = nullptr;

  KivoLike() {
    root.shortDesc = "Kivo CLI";
    (void)root.PersistentFlags().AddBool("debug", "", false, "Enable debug output");
    (void)root.PersistentFlags().AddBool("trace", "", false, "Enable trace output");
    (void)root.MarkFlagHidden("trace");

    api = root.AddCommand(std::make_unique<Command>("api"));
    api->shortDesc = "Kivo API commands";
    api->longDesc = "Used for issuing requests to the Kivo socket API";
    // Takes api out of the root's command list; its own help, its child and the path "kivo api
    // get" still show.
    api->hidden = true;
    get = api->AddCommand(std::make_unique<Command>("get [url]"));
    get->shortDesc = "API GET request";
    // The newline at the end must not add a line: the expected help has one blank line before
    // "Usage:", not two.
    get->longDesc = "Perform a HTTP GET to the Kivo CLI backend API\n";
    get->aliases = {"g", "fetch"};
    get->example = "  kivo api get /commands -o raw";
    // Having a run function is what earns the usage line "kivo api get [url] [flags]"; api has
    // none and shows just "kivo api [command]".
    get->runE = [](Command&, const Args&) -> Error { return {}; };
    (void)get->Flags().AddString("filter", "f", "", "Output filter query (jsonpath)");
    (void)get->Flags().AddString("output", "o", "json", "Output format. One of: json|yaml|raw");
    (void)get->Flags().AddInt("retries", "", 3, "how often to try");
    (void)get->Flags().AddString("secret", "", "", "not shown");
    (void)get->MarkFlagHidden("secret");
    (void)get->Flags().AddString("old", "", "", "not shown either");
    (void)get->MarkFlagDeprecated("old", "use --output");
    (void)get->Flags().AddString("file", "F", "", "read the `path` instead\nof the network");
    (void)get->MarkFlagShorthandDeprecated("file", "use --file");

    // Filled in before it is handed to the root, since the move leaves this pointer null.
    auto open = std::make_unique<Command>("open");
    open->shortDesc = "Open Kivo desktop application";
    open->run = [](Command&, const Args&) {};
    (void)open->Flags().AddBool("no-wait", "w", false, "don't wait for the app to start");
    root.AddCommand(std::move(open));

    auto completion = std::make_unique<Command>("completion");
    completion->shortDesc = "Generate auto-completion script";
    completion->disableFlagsInUseLine = true;
    completion->runE = [](Command&, const Args&) -> Error { return {}; };
    root.AddCommand(std::move(completion));

    auto old = std::make_unique<Command>("legacy");
    old->shortDesc = "Old things";
    // Enough to drop the command from the root's list, although it can still run.
    old->deprecated = "gone";
    old->run = [](Command&, const Args&) {};
    root.AddCommand(std::move(old));

    version = root.AddCommand(std::make_unique<Command>("version"));
    version->shortDesc = "Display Kivo CLI version";
    version->run = [](Command&, const Args&) {};
  }
};

// Commands are listed by name, not in the order they were added, and the help command and -h
// appear without the fixture adding them. The root's own persistent flags stand under "Flags:",
// and the hidden --trace is missing.
TEST(Help, RootLayout) {
  KivoLike t;
  EXPECT_EQ(t.root.HelpText(),
            "Kivo CLI\n"
            "\n"
            "Usage:\n"
            "  kivo [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate auto-completion script\n"
            "  help        Help about any command\n"
            "  open        Open Kivo desktop application\n"
            "  version     Display Kivo CLI version\n"
            "\n"
            "Flags:\n"
            "      --debug   Enable debug output\n"
            "  -h, --help    help for kivo\n"
            "\n"
            "Use \"kivo [command] --help\" for more information about a command.\n");
}

// The backquoted word in the usage of --file becomes the name of its value, and the text after the
// newline continues in the usage column. The deprecated letter -F is left out, as are the hidden
// and the deprecated flag. An empty string default is not printed, while 3 and "json" are.
TEST(Help, LeafLayoutWithAliasesExamplesAndBothFlagTables) {
  KivoLike t;
  EXPECT_EQ(t.get->HelpText(),
            "Perform a HTTP GET to the Kivo CLI backend API\n"
            "\n"
            "Usage:\n"
            "  kivo api get [url] [flags]\n"
            "\n"
            "Aliases:\n"
            "  get, g, fetch\n"
            "\n"
            "Examples:\n"
            "  kivo api get /commands -o raw\n"
            "\n"
            "Flags:\n"
            "      --file path       read the path instead\n"
            "                        of the network\n"
            "  -f, --filter string   Output filter query (jsonpath)\n"
            "  -h, --help            help for get\n"
            "  -o, --output string   Output format. One of: json|yaml|raw (default \"json\")\n"
            "      --retries int     how often to try (default 3)\n"
            "\n"
            "Global Flags:\n"
            "      --debug   Enable debug output\n");
}

TEST(Help, GroupWithoutRunFunctionAndUsageAfterAFailure) {
  KivoLike t;
  // The name column has a minimum width: "get" is followed by nine blanks although no longer name
  // stands beside it.
  EXPECT_EQ(t.api->HelpText(),
            "Used for issuing requests to the Kivo socket API\n"
            "\n"
            "Usage:\n"
            "  kivo api [command]\n"
            "\n"
            "Available Commands:\n"
            "  get         API GET request\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for api\n"
            "\n"
            "Global Flags:\n"
            "      --debug   Enable debug output\n"
            "\n"
            "Use \"kivo api [command] --help\" for more information about a command.\n");

  // The usage printed after a failure is the help without the description.
  t.version->args = ExactArgs(0);
  // One word where none is accepted. The error line goes to the error stream and the usage to the
  // output, with one more newline that leaves a blank line at the end.
  auto r = testing::RunTree(t.root, {"version", "x"});
  EXPECT_EQ(r.err_text, "Error: accepts 0 arg(s), received 1\n");
  EXPECT_EQ(r.out,
            "Usage:\n"
            "  kivo version [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for version\n"
            "\n"
            "Global Flags:\n"
            "      --debug   Enable debug output\n"
            "\n");
}

TEST(Help, UseLineLeavesOutFlagsWhenAskedOrAbsent) {
  KivoLike t;
  // completion inherits --debug, so it does have a flag to announce; disableFlagsInUseLine is what
  // keeps "[flags]" out.
  Command* completion = t.root.FindChild("completion");
  t.root.InitDefaults();
  EXPECT_EQ(completion->UseLine(), "kivo completion");
  Command bare("tool");
  EXPECT_EQ(bare.UseLine(), "tool");
  Command withFlags("tool [file]");
  (void)withFlags.Flags().AddBool("x", "", false, "");
  EXPECT_EQ(withFlags.UseLine(), "tool [file] [flags]");
}

// Rows are sorted by name, so neg comes before on. A text default is quoted and escaped, a number
// or a true boolean is printed bare, and a boolean shows no value type after its name.
TEST(Help, FlagTableShowsDefaultsByKind) {
  FlagSet set;
  (void)set.AddBool("on", "", true, "a switch");
  (void)set.AddInt("neg", "n", -2, "a number");
  (void)set.AddString("quoted", "", "say \"hi\"", "a text");
  EXPECT_EQ(detail::FlagUsages(set.Sorted()),
            "  -n, --neg int         a number (default -2)\n"
            "      --on              a switch (default true)\n"
            "      --quoted string   a text (default \"say \\\"hi\\\"\")\n");
}

TEST(Help, AdditionalHelpTopicsListNonRunnableLeaves) {
  Command root("tool");
  root.AddCommand(std::make_unique<Command>("run"))->run = [](Command&, const Args&) {};
  root.AddCommand(std::make_unique<Command>("topics"))->shortDesc = "About topics";
  std::string help = root.HelpText();
  EXPECT_NE(help.find("\n\nAdditional help topics:\n  tool topics About topics\n"), std::string::npos) << help;
  // A row in the command list would begin with "topics", but a help topic is listed by its full
  // path, "tool topics", so this search must fail.
  EXPECT_EQ(help.find("\n  topics"), std::string::npos);  // not among the commands
}

}  // namespace
}  // namespace kivo::cmdtree
