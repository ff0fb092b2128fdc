/*
 * Runs the page builder on a small command tree and a short frame and looks for exact pieces of
 * roff in the result. Each test builds its own tree, so none depends on another. Positions of
 * section titles prove the order, and longer literals pin down which paragraphs follow each other
 * without a gap.
 */
#include "page.h"

#include <gtest/gtest.h>

namespace kivo::mangen {
namespace {

// The list tokens stand on lines of their own, as Page replaces them together with their line
// feed. The END heading shows that text behind the last token survives.
const char* kFrame = ".TH T 1 \"\" \"t @VERSION@\"\n.SH NAME\nt \\- @SUMMARY@\n.SH OPTIONS\n@OPTIONS@\n"
                     ".SH COMMANDS\n@COMMANDS@\n.SH END\n";

// The group zeta is added before alpha, so only sorting can put alpha first. It is hidden and has
// no run function, which covers the unlisted note and the "[command]" title.
std::unique_ptr<cmdtree::Command> tree() {
  auto root = std::make_unique<cmdtree::Command>("t");
  root->shortDesc = "Test tool";
  (void)root->PersistentFlags().AddBool("debug", "", false, "Enable debug output");
  (void)root->PersistentFlags().AddBool("secret", "", false, "not shown");
  (void)root->MarkFlagHidden("secret");
  auto group = std::make_unique<cmdtree::Command>("zeta");
  group->shortDesc = "A group";
  auto get = std::make_unique<cmdtree::Command>("get [url]");
  get->shortDesc = "Get one";
  get->longDesc = "Gets one thing.\n\nSecond paragraph.";
  get->aliases = {"g"};
  get->example = "  t zeta get /x";
  get->runE = [](cmdtree::Command&, const cmdtree::Args&) -> errors::Error { return {}; };
  (void)get->Flags().AddString("output", "o", "json", "output `format`");
  (void)get->Flags().AddInt("times", "", 3, "how often\nat most ten");
  // The move hands get over to its parent, so everything set through this pointer has to come
  // before it.
  group->AddCommand(std::move(get));
  group->hidden = true;
  root->AddCommand(std::move(group));
  auto alpha = std::make_unique<cmdtree::Command>("alpha");
  alpha->shortDesc = "First by name";
  alpha->validArgs = {"one", "two"};
  alpha->run = [](cmdtree::Command&, const cmdtree::Args&) {};
  root->AddCommand(std::move(alpha));
  return root;
}

TEST(Page, FillsTheFrameFromTheTree) {
  auto root = tree();
  std::string page = Page(*root, kFrame, "v1.2");
  EXPECT_NE(page.find("\"t v1.2\""), std::string::npos) << page;
  EXPECT_NE(page.find("t \\- Test tool\n"), std::string::npos) << page;
  // Options: the root's listed flags, help included; hidden ones are not.
  std::string options = page.substr(page.find(".SH OPTIONS"), page.find(".SH COMMANDS") - page.find(".SH OPTIONS"));
  EXPECT_NE(options.find(".TP\n\\fB\\-\\-debug\\fR\nEnable debug output\n"), std::string::npos) << options;
  EXPECT_NE(options.find("\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for t\n"), std::string::npos) << options;
  EXPECT_EQ(options.find("secret"), std::string::npos) << options;
  EXPECT_NE(page.find(".SH END\n"), std::string::npos);
  // No text in the tree contains an at sign, so one left in the page would be an unreplaced token.
  EXPECT_EQ(page.find('@'), std::string::npos) << page;
}

TEST(Page, OneSectionPerCommandByNameAndDepthFirst) {
  auto root = tree();
  std::string page = Page(*root, kFrame, "v1");
  std::size_t alpha = page.find(".SS \"t alpha [flags]\"");
  std::size_t help = page.find(".SS \"t help [command] [flags]\"");
  std::size_t zeta = page.find(".SS \"t zeta [command]\"");
  std::size_t get = page.find(".SS \"t zeta get [url] [flags]\"");
  // These stop the test when a title is missing, because npos is the largest position and could
  // satisfy the comparisons below.
  ASSERT_NE(alpha, std::string::npos) << page;
  ASSERT_NE(help, std::string::npos) << page;
  ASSERT_NE(zeta, std::string::npos) << page;
  ASSERT_NE(get, std::string::npos) << page;
  EXPECT_LT(alpha, help);
  EXPECT_LT(help, zeta);
  // By name alone get would come before help; it comes after zeta because a child follows its
  // parent.
  EXPECT_LT(zeta, get);
  EXPECT_NE(page.find(".SS \"t alpha [flags]\"\n.PP\nFirst by name\n.PP\nArguments: \\fIone\\fR, \\fItwo\\fR.\n"),
            std::string::npos)
      << page;
  // The shells' completion protocol is no command for people.
  EXPECT_EQ(page.find("__complete"), std::string::npos) << page;
}

TEST(Page, ACommandSectionCarriesItsHelpTexts) {
  auto root = tree();
  std::string page = Page(*root, kFrame, "v1");
  std::string zeta = page.substr(page.find(".SS \"t zeta [command]\""));
  // Position 0 ties the whole literal to the start of the section, so nothing can slip in between
  // the title and the command list.
  EXPECT_EQ(zeta.find(".SS \"t zeta [command]\"\n.PP\nA group\n.PP\nNot listed by \\fBhelp\\fR.\n"
                      ".PP\nCommands: \\fBget\\fR.\n"),
            0u)
      << zeta;
  std::string get = page.substr(page.find(".SS \"t zeta get"));
  EXPECT_NE(get.find(".PP\nGets one thing.\n.PP\nSecond paragraph.\n"), std::string::npos) << get;
  EXPECT_NE(get.find(".PP\nAliases: \\fBg\\fR.\n"), std::string::npos) << get;
  EXPECT_NE(get.find(".PP\nExamples:\n.PP\n.RS 4\n.nf\nt zeta get /x\n.fi\n.RE\n"), std::string::npos) << get;
  // The backquoted word in the usage names the value, in place of the type, and loses its quotes
  // in the text.
  EXPECT_NE(get.find(".TP\n\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fIformat\\fR\noutput format (default \"json\")\n"),
            std::string::npos)
      << get;
  // Without backquotes the type names the value. Help adds the default after the last usage line,
  // so it lands behind the .br.
  EXPECT_NE(get.find(".TP\n\\fB\\-\\-times\\fR \\fIint\\fR\nhow often\n.br\nat most ten (default 3)\n"),
            std::string::npos)
      << get;
  // --help is the same everywhere: the options list it once.
  EXPECT_EQ(get.find("help for"), std::string::npos) << get;
}

}  // namespace
}  // namespace kivo::mangen
