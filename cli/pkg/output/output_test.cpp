/*
 * Runs whole commands through a small command tree and compares what reaches the destination and
 * which error comes back. Tree builds a "get" command with both options added, Case describes one
 * run, and Check runs it on a fresh Tree and compares. Tests that need their own hooks, or a
 * command without the options, build the tree by hand. Where an error ends in words from a parser,
 * only the part in front is compared, so that the hook's own wording is fixed and the parser's is
 * not.
 */
#include "pkg/output/output.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "pkg/output/capture.h"

namespace kivo::output {
namespace {

using cmdtree::Args;
using cmdtree::Command;

// A root with one JSON-printing command "get" whose run writes a fixed text (possibly in
// several pieces) and then succeeds or fails.
class Tree {
 public:
  // The filter flag is added before the output flag, which makes the output hook run first. The
  // run hook holds this, so a Tree has to stay where it was built. With no columns the default
  // format is json; with columns it is table, and an empty argument list then already converts.
  Tree(std::vector<std::string> pieces, std::vector<std::string> columns = {},
       std::string tableQuery = "", errors::Error failWith = {})
      : pieces_(std::move(pieces)), failWith_(std::move(failWith)) {
    auto get = std::make_unique<Command>("get");
    get->runE = [this](Command& c, const Args&) -> errors::Error {
      for (const auto& p : pieces_) {
        // A capture that has passed its limit makes Write fail here; carryOn_ decides whether that
        // ends the run or goes unnoticed by it.
        if (auto err = c.OutOrStdout().Write(p); err && !carryOn_) return err;
      }
      return failWith_;
    };
    // Silenced here and on the root, so that the error text stays out of the error stream, which
    // Check expects to be empty.
    get->silenceErrors = true;
    get->silenceUsage = true;
    cmd_ = root_.AddCommand(std::move(get));
    EXPECT_FALSE(AddFilterFlag(*cmd_));
    EXPECT_FALSE(AddOutputFlag(*cmd_, columns, tableQuery));
    root_.silenceErrors = true;
    root_.silenceUsage = true;
  }

  // Use a Tree for one run. The pre-run hooks leave their post-run hook on the command, where a
  // second run would wrap it again, and the output of both runs would pile up in out_. The writers
  // are set on the root, so get has no output of its own until a hook gives it one.
  errors::Error Run(Args args) {
    args.insert(args.begin(), "get");
    root_.SetOut(&out_);
    root_.SetErr(&err_);
    root_.SetArgs(std::move(args));
    errors::Error err;
    root_.ExecuteC(err);
    return err;
  }

  Command& cmd() { return *cmd_; }
  // Writes every piece even after a failed write, as a remote session does (it logs them).
  void CarryOnAfterFailedWrites() { carryOn_ = true; }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  Command root_{"kivo"};
  Command* cmd_ = nullptr;
  std::vector<std::string> pieces_;
  errors::Error failWith_;
  bool carryOn_ = false;
  io::StringWriter out_, err_;
};

const std::vector<std::string> kColumns = {"name", "status"};
// Gives one [name, status] list per item, matching the order of kColumns.
const char* const kRowsQuery = ".items[] | [.name, .status]";
const char* const kItems =
    R"({"items":[{"name":"a","status":"Running"},{"name":"longname","status":"Stopped"}]})";

struct Case {
  const char* label;
  std::string output;                // what the command writes
  Args args;
  std::string want;                  // what reaches the destination
  std::string wantError = "";        // the run's error text
  std::vector<std::string> columns = {};
  std::string tableQuery = "";
};

// An empty wantError stands for success, which errors::Text writes as "<nil>".
void Check(const Case& c) {
  Tree tree({c.output}, c.columns, c.tableQuery);
  errors::Error err = tree.Run(c.args);
  EXPECT_EQ(errors::Text(err), c.wantError.empty() ? "<nil>" : c.wantError) << c.label;
  EXPECT_EQ(tree.out(), c.want) << c.label;
  EXPECT_EQ(tree.err(), "") << c.label;
}

// Formats are matched exactly, so "JSON" is as unknown as "xml", yet a filter lets even "xml"
// pass. Under json and raw the text is never parsed, which is why the broken HTML comes through
// untouched. In the table row the widest name has 8 characters and the column is 11 wide, a gap of
// 3.
TEST(OutputFormats, ChoiceOfFormatAndItsErrors) {
  const std::string obj = R"({"name":"a","n":3})";
  const Case cases[] = {
      {"json by default", obj, {}, obj},
      {"json", obj, {"-o", "json"}, obj},
      {"raw", obj, {"--output", "raw"}, obj},
      {"JSON in capitals", obj, {"-o", "JSON"}, "", "unsupported output format"},
      {"unknown format", obj, {"-o", "xml"}, "", "unsupported output format"},
      {"xml with a filter", obj, {"-o", "xml", "-f", ".name"}, "a\n"},
      {"yaml with a filter", obj, {"-o", "yaml", "-f", ".name"}, "a\n"},
      {"table with a filter, no columns", obj, {"-o", "table", "-f", ".name"}, "a\n"},
      {"table without columns", obj, {"-o", "table"}, "", "table output is not available for this command"},
      {"text that is not JSON under json", "<html>{", {}, "<html>{"},
      {"text that is not JSON under raw", "<html>{", {"-o", "raw"}, "<html>{"},
      {"table by default with columns", kItems, {}, "NAME       STATUS\na          Running\nlongname   Stopped\n", "",
       kColumns, kRowsQuery},
  };
  for (const auto& c : cases) Check(c);
}

// Callers may test for these errors with errors::Is, so the hook has to return the error values
// themselves or wrap them, not make new ones with the same text.
TEST(OutputFormats, ErrorValuesKeepTheirIdentity) {
  Tree capitals({"{}"});
  EXPECT_TRUE(errors::Is(capitals.Run({"-o", "JSON"}), ErrUnsupportedFormat));
  Tree noColumns({"{}"});
  EXPECT_TRUE(errors::Is(noColumns.Run({"-o", "table"}), ErrTableNotAvailable));
}

// Results are printed as plain values, not as JSON: strings lose their quotes, null is "<nil>",
// and object keys come out sorted, n before name. Numbers are decoded as doubles, so 1000000
// prints as 1e+06. Empty output decodes to null, which "." then prints. Results are written as
// they come, so the 1 in front of the bad item is already out when the error stops the query.
TEST(OutputFormats, FilterResultsArePlainValueText) {
  const std::string obj = R"({"name":"a","n":3,"items":[1,"x",{"k":null}]})";
  const Case cases[] = {
      {"whole object", R"({"name":"a","n":3})", {"-f", "."}, "map[n:3 name:a]\n"},
      {"string bare", obj, {"-f", ".name"}, "a\n"},
      {"decoded number", obj, {"-f", ".n"}, "3\n"},
      {"one million", "1000000", {"-f", "."}, "1e+06\n"},
      {"computed length", obj, {"--filter", ".items | length"}, "3\n"},
      {"several results", obj, {"-f", ".items[]"}, "1\nx\nmap[k:<nil>]\n"},
      {"list", obj, {"-f", ".items"}, "[1 x map[k:<nil>]]\n"},
      {"null result", obj, {"-f", ".missing"}, "<nil>\n"},
      {"empty output", "", {"-f", "."}, "<nil>\n"},
      {"no results", obj, {"-f", "empty"}, ""},
      {"yaml output filtered", "name: a\nn: 1000000\n", {"-f", ".n"}, "1e+06\n"},
      {"error after a result", obj, {"-f", ".items[] | if . == \"x\" then error(\"bad item\") else . end"},
       "1\n", "bad item"},
      {"query that does not parse", obj, {"-f", ".a | ("}, "",
       "invalid filter: syntax error, unexpected $end (Unix shell quoting issues?) at <top-level>, line 1:\n.a | ("},
      {"output that is not JSON or YAML", "{unclosed: [", {"-f", "."}, "", "output parse error: "},
  };
  for (const auto& c : cases) {
    // This text marks the row whose message goes on with the parser's own words; rfind with
    // position 0 looks only at the start and so tests for a prefix.
    if (c.wantError == "output parse error: ") {
      Tree tree({c.output});
      errors::Error err = tree.Run(c.args);
      EXPECT_EQ(err.Message().rfind("output parse error: ", 0), 0u) << err.Message();
      EXPECT_EQ(tree.out(), "") << c.label;
      continue;
    }
    Check(c);
  }
}

// The capture is decoded whole: a second JSON text or YAML document is refused, never cut off.
TEST(OutputFormats, OutputOfSeveralValuesIsAnError) {
  struct Many {
    const char* label;
    std::string output;
    Args args;
    std::string wantPrefix;
    std::string wantOut = "";
  } cases[] = {
      {"two JSON texts, filter", "{\"a\":1}\n{\"a\":2}\n", {"-f", ".a"}, "output parse error: "},
      {"two JSON texts, yaml", "{\"a\":1}\n{\"a\":2}\n", {"-o", "yaml"}, "json to yaml conversion failed: "},
      {"two JSON texts, table", "{\"a\":1} {\"a\":2}", {}, "failed to unmarshal json: ", "NAME   STATUS\n"},
      {"two YAML documents, filter", "a: 1\n---\nb: 2\n", {"-f", ".a"}, "output parse error: "},
      {"two YAML documents, yaml", "a: 1\n---\nb: 2\n", {"-o", "yaml"}, "json to yaml conversion failed: "},
      {"an empty second document", "a: 1\n---\n", {"-f", ".a"}, "output parse error: "},
  };
  for (const auto& c : cases) {
    // The columns make table the default format for this row, which passes no arguments. Comparing
    // with a std::string compares the characters rather than two pointers.
    const bool table = c.label == std::string("two JSON texts, table");
    Tree tree({c.output}, table ? kColumns : std::vector<std::string>{}, table ? kRowsQuery : "");
    errors::Error err = tree.Run(c.args);
    // The message is printed along with the label because the part after the prefix is not
    // checked.
    EXPECT_EQ(err.Message().rfind(c.wantPrefix, 0), 0u) << c.label << ": " << err.Message();
    EXPECT_EQ(tree.out(), c.wantOut) << c.label;
  }
  // One document, with its markers, is still one value.
  Check({"one marked document", "---\na: 1\n...\n", {"-f", ".a"}, "1\n"});
}

// Keys come out sorted, a before b, although the input has them the other way round. Empty output
// is null here as well, just as it is for a filter.
TEST(OutputFormats, YamlConversion) {
  const Case cases[] = {
      {"object", R"({"b":[1,{"c":"x y"}],"a":true})", {"-o", "yaml"}, "a: true\nb:\n- 1\n- c: x y\n"},
      {"empty output", "", {"-o", "yaml"}, "null\n"},
      {"written in pieces", R"({"k": "v"})", {"-o", "yaml"}, "k: v\n"},
  };
  for (const auto& c : cases) Check(c);

  // The conversion is complete before the first byte is written, so a failure leaves the
  // destination empty.
  Tree broken({"{unclosed: ["});
  errors::Error err = broken.Run({"-o", "yaml"});
  EXPECT_EQ(err.Message().rfind("json to yaml conversion failed: ", 0), 0u) << err.Message();
  EXPECT_EQ(broken.out(), "");
}

// The header appears in every row here, the failing ones included, and rows made before an error
// are still flushed: item c stops the query, so a and b are printed and d is not. The empty list
// gives a line without tabs, which ends the column, so the 1 below it is padded to 4 characters
// instead of the 7 that NAME takes. Upper-casing turns é into É but leaves ß alone.
TEST(OutputFormats, Tables) {
  const std::string many =
      R"({"items":[{"name":"a","status":"up"},{"name":"b","status":"down"},{"name":"c"},{"name":"d","status":"up"}]})";
  const Case cases[] = {
      {"layout", kItems, {"-o", "table"}, "NAME       STATUS\na          Running\nlongname   Stopped\n", "",
       kColumns, kRowsQuery},
      {"query yielding objects", kItems, {}, "NAME   STATUS\n", "", kColumns, ".items[]"},
      {"non-lists skipped, empty list an empty line", kItems, {},
       "NAME   STATUS\n\n1   2\n", "", kColumns, "\"s\", 1, null, [], {}, [1, 2]"},
      {"error after two rows", many, {},
       "NAME   STATUS\na      up\nb      down\n", "no status for c", kColumns,
       ".items[] | if .status == null then error(\"no status for \\(.name)\") else [.name, .status] end"},
      {"headers upper-cased, cells not", R"([["héllo","wörld"]])", {},
       "NAMÉ    ÉTAT ß\nhéllo   wörld\n", "", {"namé", "état ß"}, ".[]"},
      {"cells as plain value text, counts as integers", R"({"items":[{"n":1e6,"l":[1,2]}]})", {},
       "N       L       COUNT\n1e+06   [1 2]   2\n", "",
       {"n", "l", "count"}, ".items[] | [.n, .l, (.l | length)]"},
      {"output that is not JSON", "{unclosed: [", {}, "NAME   STATUS\n", "failed to unmarshal json: ", kColumns,
       kRowsQuery},
  };
  for (const auto& c : cases) {
    // Handled apart from Check because the parser's words follow the prefix; the header must be
    // out all the same.
    if (c.wantError == "failed to unmarshal json: ") {
      Tree tree({c.output}, c.columns, c.tableQuery);
      errors::Error err = tree.Run(c.args);
      EXPECT_EQ(err.Message().rfind(c.wantError, 0), 0u) << err.Message();
      EXPECT_EQ(tree.out(), c.want) << c.label;
      continue;
    }
    Check(c);
  }
}

// The query is parsed in the pre-run hook, so a broken one is noticed before the command has done
// any work.
TEST(OutputFormats, TableQueryThatDoesNotParseRefusesTheRun) {
  bool ran = false;
  Tree tree({kItems}, kColumns, "[.name");
  // The original run hook is kept and called from the replacement, which only notes that it was
  // reached.
  auto inner = tree.cmd().runE;
  tree.cmd().runE = [&](Command& c, const Args& a) {
    ran = true;
    return inner(c, a);
  };
  errors::Error err = tree.Run({});
  EXPECT_EQ(err.Message().rfind("failed to parse table query: syntax error", 0), 0u) << err.Message();
  EXPECT_FALSE(ran);
  EXPECT_EQ(tree.cmd().OwnOut(), nullptr);  // the output was left as it was
  EXPECT_EQ(tree.out(), "");
}

// The two pieces join to a JSON text that breaks off early. Under json and raw they went straight
// to the destination before the failure; the other formats and the filter held them, and the hook
// that would have written them never ran.
TEST(OutputFormats, FailingCommandDiscardsCapturedOutputOnlyWhenConverting) {
  const errors::Error failure = errors::New("remote command failed");
  struct FailCase {
    Args args;
    std::string want;
  } cases[] = {
      {{"-o", "json"}, R"({"items":[{"name":"a")"},
      {{"-o", "raw"}, R"({"items":[{"name":"a")"},
      {{"-o", "yaml"}, ""},
      {{"-o", "table"}, ""},
      {{"-f", ".items"}, ""},
  };
  for (const auto& c : cases) {
    Tree tree({R"({"items":)", R"([{"name":"a")"}, kColumns, kRowsQuery, failure);
    errors::Error err = tree.Run(c.args);
    EXPECT_TRUE(errors::Is(err, failure)) << c.args[1];
    EXPECT_EQ(tree.out(), c.want) << c.args[1];
  }
}

// The pieces add up to 53,891 bytes, none longer than 11, so the 4,096-byte write buffer is
// flushed again and again. The length and the last element together show that nothing was lost in
// the middle or at the end.
TEST(OutputFormats, LargeOutputWrittenInSmallPiecesArrivesWhole) {
  std::vector<std::string> pieces = {"["};
  std::string expectedRows = "I\n";
  for (int i = 0; i < 5000; i++) {
    pieces.push_back((i ? "," : "") + std::string("{\"i\":") + std::to_string(i) + "}");
  }
  pieces.push_back("]");
  Tree tree(pieces);
  ASSERT_FALSE(tree.Run({"-f", "length, .[4999].i"}));
  EXPECT_EQ(tree.out(), "5000\n4999\n");
}

// A capture holds a bounded amount; conversion of more fails in each hook's own words.
TEST(OutputFormats, OutputPastTheCaptureLimitFails) {
  // Joined, the pieces would be the valid list [1] padded with blanks, so nothing but the size can
  // fail the conversion. The first piece takes 2 bytes, and the blanks, as long as the whole
  // limit, no longer fit.
  const std::vector<std::string> pieces = {"[1", std::string(Capture::kLimit, ' '), "]"};
  struct Limited {
    Args args;
    std::string error;
    std::string out;
  } cases[] = {
      {{"-f", "."}, "output parse error: captured output exceeds 64 MiB", ""},
      {{"-o", "yaml"}, "json to yaml conversion failed: captured output exceeds 64 MiB", ""},
      {{"-o", "table"}, "failed to unmarshal json: captured output exceeds 64 MiB", "NAME   STATUS\n"},
  };
  for (const auto& c : cases) {
    // A writer that stops at the failed write (the copier of a local child) fails the run.
    Tree stops(pieces, kColumns, kRowsQuery);
    // The run hook returns the write's error, so the post-run hook is skipped: the message has no
    // prefix, and not even the table header is written.
    errors::Error err = stops.Run(c.args);
    EXPECT_EQ(errors::Text(err), "captured output exceeds 64 MiB");
    EXPECT_EQ(stops.out(), "");
    // Otherwise the conversion fails.
    Tree carriesOn(pieces, kColumns, kRowsQuery);
    // Now the command itself succeeds, and the overflow surfaces when the post-run hook takes the
    // captured text. It has to surface there, or a cut-off text would be converted as if it were
    // whole.
    carriesOn.CarryOnAfterFailedWrites();
    err = carriesOn.Run(c.args);
    EXPECT_EQ(errors::Text(err), c.error);
    EXPECT_TRUE(errors::Is(err, ErrCaptureTooLarge)) << c.error;
    EXPECT_EQ(carriesOn.out(), c.out) << c.error;
  }
  // Unconverted output is not held, so it has no limit.
  Tree raw(pieces);
  ASSERT_FALSE(raw.Run({"-o", "raw"}));
  // The brackets and the digit make up the 3 bytes beyond the blanks.
  EXPECT_EQ(raw.out().size(), Capture::kLimit + 3);
}

// The pre-run chain is output, filter, own hook; then come the run and the command's own post-run
// hook, wrapped by the table's. The count in "own pre-run 1" shows that "extra" arrives as the
// only argument.
TEST(OutputHooks, ChainedInOrderAroundTheCommandsOwnHooks) {
  std::vector<std::string> calls;
  Command root("kivo");
  auto owned = std::make_unique<Command>("get");
  owned->preRunE = [&](Command&, const Args& args) -> errors::Error {
    calls.push_back("own pre-run " + std::to_string(args.size()));
    return {};
  };
  owned->postRunE = [&](Command& c, const Args&) -> errors::Error {
    calls.push_back("own post-run");
    // Asks c for its output again, which must be the restored destination by now; were the capture
    // still installed, this line would be swallowed.
    return c.OutOrStdout().Write("<post>\n");
  };
  owned->runE = [&](Command& c, const Args&) -> errors::Error {
    calls.push_back("run");
    return c.OutOrStdout().Write(kItems);
  };
  Command* get = root.AddCommand(std::move(owned));
  ASSERT_FALSE(AddFilterFlag(*get));
  ASSERT_FALSE(AddOutputFlag(*get, kColumns, kRowsQuery));
  io::StringWriter out;
  root.SetOut(&out);
  root.SetArgs({"get", "extra"});
  errors::Error err;
  root.ExecuteC(err);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(calls, (std::vector<std::string>{"own pre-run 1", "run", "own post-run"}));
  // The earlier post-run hook writes to the destination the table goes to, and runs
  // before the table is flushed.
  EXPECT_EQ(out.str(), "<post>\nNAME       STATUS\na          Running\nlongname   Stopped\n");
}

// The three argument lists fail at different points: an unknown format and a table without columns
// in the output hook, the unfinished query in the filter hook that follows it. In each case
// neither the command's own pre-run hook nor the command may run.
TEST(OutputHooks, AFailingHookStopsTheChain) {
  for (const Args& args : {Args{"-o", "bogus"}, Args{"-f", ".a | ("}, Args{"-o", "table"}}) {
    bool ownRan = false, ran = false;
    Command root("kivo");
    auto owned = std::make_unique<Command>("get");
    owned->preRunE = [&](Command&, const Args&) -> errors::Error {
      ownRan = true;
      return {};
    };
    owned->runE = [&](Command&, const Args&) -> errors::Error {
      ran = true;
      return {};
    };
    Command* get = root.AddCommand(std::move(owned));
    ASSERT_FALSE(AddFilterFlag(*get));
    ASSERT_FALSE(AddOutputFlag(*get, {}, ""));
    io::StringWriter out, err;
    root.SetOut(&out);
    root.SetErr(&err);
    // The loop's lists are const, so the command name is put in front of a copy.
    Args words = args;
    words.insert(words.begin(), "get");
    root.SetArgs(words);
    errors::Error result;
    root.ExecuteC(result);
    EXPECT_TRUE(result) << args[1];
    EXPECT_FALSE(ownRan) << args[1];
    EXPECT_FALSE(ran) << args[1];
  }
}

// Both hooks are called directly on a command that never got the flags, since the Add functions
// would define them.
TEST(OutputHooks, MissingFlagsAreReportedWithContext) {
  Command root("kivo");
  Command* get = root.AddCommand(std::make_unique<Command>("get"));
  get->runE = [](Command&, const Args&) -> errors::Error { return {}; };
  // The first call builds the hook and the second runs it at once.
  EXPECT_EQ(errors::Text(outputFlagPreRunE(*get, {}, "")(*get, {})).rfind("failed to get output flag: ", 0), 0u);
  EXPECT_EQ(errors::Text(filterPreRunE(*get, {})).rfind("get filter flag: ", 0), 0u);
}

// The default and the usage text both depend on whether columns are given: without them "table" is
// neither the default nor on offer.
TEST(OutputOptions, FlagsUsageDefaultsAndCompletion) {
  Tree plain({"{}"});
  auto* output = plain.cmd().Flags().Lookup("output");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->Shorthand(), "o");
  EXPECT_EQ(output->DefValue(), "json");
  EXPECT_EQ(output->Usage(), "Output format. One of: json|yaml|raw");
  auto* filter = plain.cmd().Flags().Lookup("filter");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->Shorthand(), "f");
  EXPECT_EQ(filter->DefValue(), "");
  EXPECT_EQ(filter->Usage(), "Output filter query (jsonpath)");

  Tree table({"{}"}, kColumns, kRowsQuery);
  auto* tableOutput = table.cmd().Flags().Lookup("output");
  EXPECT_EQ(tableOutput->DefValue(), "table");
  EXPECT_EQ(tableOutput->Usage(), "Output format. One of: json|yaml|raw|table");

  // Through the completion protocol: every allowed format, in order, whatever was typed.
  Command root("kivo");
  Command* get = root.AddCommand(std::make_unique<Command>("get"));
  get->runE = [](Command&, const Args&) -> errors::Error { return {}; };
  ASSERT_FALSE(AddFilterFlag(*get));
  ASSERT_FALSE(AddOutputFlag(*get, kColumns, kRowsQuery));
  // Nothing in the list starts with "zzz", and "y" fits only yaml; all four still come back, as
  // the completion function does no matching of its own.
  for (const char* typed : {"", "y", "zzz"}) {
    io::StringWriter out;
    root.SetOut(&out);
    root.SetArgs({"__complete", "get", "-o", typed});
    errors::Error err;
    root.ExecuteC(err);
    EXPECT_FALSE(err);
    // The last line holds the two directives set in AddOutputFlag, combined into one number.
    EXPECT_EQ(out.str(), "json\nyaml\nraw\ntable\n:36\n") << typed;
  }
}

// The json line comes from the filtered run: a filter makes the output hook choose json before the
// filter hook logs its own line.
TEST(OutputOptions, DebugLinesNameTheFormatAndFilter) {
  io::StringWriter logged;
  log::SetOutput(&logged);
  log::SetLevel(log::Level::Debug);
  Tree yaml({"{}"});
  ASSERT_FALSE(yaml.Run({"-o", "yaml"}));
  Tree filtered({"{}"});
  ASSERT_FALSE(filtered.Run({"-f", ".name"}));
  // The log settings are shared by the whole process and point at a local writer, so they are put
  // back before that writer goes away.
  log::SetOutput(nullptr);
  log::SetLevel(log::Level::Info);
  EXPECT_NE(logged.str().find("msg=\"using yaml output\""), std::string::npos) << logged.str();
  EXPECT_NE(logged.str().find("msg=\"using json output\""), std::string::npos) << logged.str();
  EXPECT_NE(logged.str().find("msg=\"filtering output with .name\""), std::string::npos) << logged.str();
}

}  // namespace
}  // namespace kivo::output

namespace kivo::output {
namespace {

// Deep nesting has to end in an ordinary decode error under each hook's prefix, not in an
// exhausted stack. Even 2,000 levels are refused; 200,000 levels make a text of only 400,000
// bytes, far below the capture limit, so the size cannot be the reason.
TEST(OutputFormats, DeeplyNestedOutputFailsCleanly) {
  for (int depth : {2000, 9000, 200000}) {
    std::string nested = std::string(depth, '[') + std::string(depth, ']');
    Tree filtered({nested});
    errors::Error err = filtered.Run({"-f", "."});
    EXPECT_EQ(err.Message().rfind("output parse error: ", 0), 0u) << depth << ": " << err.Message();
    EXPECT_EQ(filtered.out(), "");
    Tree table({nested}, kColumns, ".[]");
    err = table.Run({});
    EXPECT_EQ(err.Message().rfind("failed to unmarshal json: ", 0), 0u) << depth << ": " << err.Message();
    // The table query itself parses, so the header is written before decoding fails.
    EXPECT_EQ(table.out(), "NAME   STATUS\n");
  }
}

}  // namespace
}  // namespace kivo::output
