// Descriptors turned into nodes of a real command tree.
#include <gtest/gtest.h>

#include "lib/log/log.h"
#include "pkg/plugin/command.h"
#include "pkg/plugin/commands.h"

namespace kivo::plugin {
namespace {

using cmdtree::Args;

// Quoted as one word of a run line, so that a checkout path with a blank stays one word.
const std::string kEcho = "'" + std::string(KIVO_BIN_DIR) + "/plugin-echo'";

// Errors test true when set, so EXPECT_FALSE means the decoding succeeded. The check is not fatal:
// after a failure the caller still gets whatever was decoded, and the JSON text is in the message.
Command decode(const std::string& json) {
  Command c;
  EXPECT_FALSE(c.DecodeJSON(json)) << json;
  return c;
}

// Drives argsRule through its branches. The Use line is cut at single blanks, so "show  <id>" has
// an empty piece that counts as a required argument, making two, and "x " requires one for the
// same reason. In "x <a...>" the dots make the one required argument a minimum of one.
TEST(ArgsRule, FromTheUseLine) {
  struct Case {
    std::string use;
    std::vector<std::pair<int, std::string>> counts;  // argument count, "" when accepted
  } cases[] = {
      {"hello", {{0, ""}, {1, "unknown command \"a0\" for \"hello\""}}},
      {"get <id>", {{1, ""}, {0, "accepts 1 arg(s), received 0"}, {2, "accepts 1 arg(s), received 2"}}},
      {"copy <src> <dst>", {{2, ""}, {1, "accepts 2 arg(s), received 1"}}},
      {"get <id> [field]", {{1, ""}, {2, ""}, {0, "accepts between 1 and 2 arg(s), received 0"}, {3, "accepts between 1 and 2 arg(s), received 3"}}},
      {"list [filter]", {{0, ""}, {1, ""}, {2, "accepts at most 1 arg(s), received 2"}}},
      {"exec <cmd> [args...]", {{1, ""}, {5, ""}, {0, "requires at least 1 arg(s), only received 0"}}},
      {"cat [files...]", {{0, ""}, {9, ""}}},
      {"show  <id>", {{2, ""}, {1, "accepts 2 arg(s), received 1"}}},
      {"x [a] [b]", {{2, ""}, {3, "accepts at most 2 arg(s), received 3"}}},
      {"x <a...>", {{1, ""}, {0, "requires at least 1 arg(s), only received 0"}}},
      {"x ", {{1, ""}, {0, "accepts 1 arg(s), received 0"}}},
  };
  for (const auto& c : cases) {
    Command d;
    d.Use = c.use;
    // The node carries the same use line because a rule's message can name the command, as in the
    // "hello" case.
    cmdtree::Command node(c.use);
    cmdtree::ArgsRule rule = d.argsRule();
    for (const auto& [count, message] : c.counts) {
      Args args;
      // Arguments are called a0, a1 and so on; the first case expects to see a0 in its message.
      for (int i = 0; i < count; ++i) args.push_back("a" + std::to_string(i));
      // errors::Text gives "<nil>" for no error, while the table writes "" for an accepted count,
      // so one is translated into the other here.
      EXPECT_EQ(errors::Text(rule(node, args)), message.empty() ? "<nil>" : message) << c.use << " with " << count;
    }
  }
}

// A field newly copied in buildNode needs its counterpart here. The values differ from one
// another, so a text copied into the wrong field shows up.
TEST(ToTreeCommand, CopiesTheSettings) {
  Command d = decode(R"({"use":"get <id>","aliases":["g"],"suggestFor":["gte"],"short":"Gets","long":"Gets one.",)"
                     R"("example":"kivo get 1","validArgs":["1","2"],"deprecated":"use fetch","version":"1.2",)"
                     R"("hidden":true,"silenceErrors":true,"silenceUsage":true,"disableFlagParsing":true})");
  auto built = d.ToTreeCommand();
  ASSERT_TRUE(built.ok()) << built.err().Message();
  cmdtree::Command& n = *built.value();
  EXPECT_EQ(n.use, "get <id>");
  EXPECT_EQ(n.aliases, std::vector<std::string>{"g"});
  EXPECT_EQ(n.suggestFor, std::vector<std::string>{"gte"});
  EXPECT_EQ(n.shortDesc, "Gets");
  // The marker goes on a line of its own after the long text.
  EXPECT_EQ(n.longDesc, "Gets one.\n[Provided by extension]");
  EXPECT_EQ(n.example, "kivo get 1");
  EXPECT_EQ(n.validArgs, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(n.deprecated, "use fetch");
  EXPECT_EQ(n.version, "1.2");
  EXPECT_TRUE(n.hidden && n.silenceErrors && n.silenceUsage && n.disableFlagParsing);
  EXPECT_TRUE(n.runE != nullptr) << "every node runs, with or without a run text";
  // "get <id>" has one required word, so the node's rule is ExactArgs(1) and an empty argument
  // list is refused.
  EXPECT_EQ(errors::Text(n.args(n, {})), "accepts 1 arg(s), received 0");
  // The descriptor is a temporary and gone after this statement. The node can outlive it because
  // ToTreeCommand hands buildNode a shared copy to keep.
  auto plain = decode(R"({"use":"x"})").ToTreeCommand();
  // With no long text the line break stays, so the description starts with an empty line.
  EXPECT_EQ(plain.value()->longDesc, "\n[Provided by extension]");
}

// Checks both the wording and the identity of the error, since callers may test with errors::Is. A
// shorthand such as "long" is reported as a taken flag name, but a name the tree cannot take at
// all keeps the tree's own error.
TEST(ToTreeCommand, DescriptorErrors) {
  struct Case {
    std::string json;
    std::string message;
    const errors::Error* is;
  } cases[] = {
      {R"({})", "validation failed: use is required", &ErrUseRequired},
      {R"({"use":"x","table":{}})", "validation failed: table config is set but command is not marked as JSON", &ErrTableWithoutJSON},
      {R"({"use":"x","flags":[{"name":"a"},{"name":"a","type":"bool"}]})", "flag already exists: a", &ErrFlagExists},
      {R"({"use":"x","flags":[{"name":"a","shorthand":"s"},{"name":"b","shorthand":"s"}]})", "flag already exists: b", &ErrFlagExists},
      {R"({"use":"x","flags":[{"name":"a","shorthand":"long"}]})", "flag already exists: a", &ErrFlagExists},
      {R"({"use":"x","isJSON":true,"flags":[{"name":"output"}]})", "flag already exists: output", &ErrFlagExists},
      {R"({"use":"x","isJSON":true,"flags":[{"name":"filter"}]})", "flag already exists: filter", &ErrFlagExists},
      {R"({"use":"x","isJSON":true,"flags":[{"name":"fmt","shorthand":"o"}]})", "flag already exists: fmt", &ErrFlagExists},
      {R"({"use":"x","isJSON":true,"flags":[{"name":"q","shorthand":"f"}]})", "flag already exists: q", &ErrFlagExists},
      {R"({"use":"x","flags":[{"shorthand":"a"}]})", "invalid flag name: \"\"", &cmdtree::ErrInvalidFlagName},
      {R"({"use":"x","flags":[{"name":"a=b"}]})", "invalid flag name: \"a=b\"", &cmdtree::ErrInvalidFlagName},
  };
  // Without debug lines the flags are only checked, and made when first needed; with them,
  // made at once. Either way the same descriptors fail, with the same words.
  for (log::Level level : {log::Level::Info, log::Level::Debug}) {
    // The level picks the path in buildNode: Info goes through checkFlags, Debug through addFlags.
    // A rule added to one of them and not the other makes one of these two passes fail.
    log::SetLevel(level);
    for (const auto& c : cases) {
      auto built = decode(c.json).ToTreeCommand();
      ASSERT_FALSE(built.ok()) << c.json;
      EXPECT_EQ(built.err().Message(), c.message) << c.json;
      EXPECT_TRUE(errors::Is(built.err(), *c.is)) << c.json;
    }
    // Without isJSON those names are the descriptor's own.
    EXPECT_TRUE(decode(R"({"use":"x","flags":[{"name":"output","shorthand":"o"}]})").ToTreeCommand().ok());
  }
}

// Builds the same descriptor by both paths and compares the help texts, which shows flags with
// their types, defaults and marks without listing expectations by hand.
TEST(ToTreeCommand, FlagsMadeWhenFirstNeededAreTheFlagsMadeAtOnce) {
  const std::string descriptors[] = {
      R"({"use":"x","flags":[{"name":"n","shorthand":"n","type":"int","value":3,"min":1,"max":9,"usage":"count"},
          {"name":"mode","type":"enum","values":["a","b"],"value":"b"},{"name":"v","shorthand":"v","type":"bool"},
          {"name":"in","type":"file","extensions":["yaml"]},{"name":"at","type":"dir","hidden":true},
          {"name":"old","deprecated":"use new"},{"name":"need","required":true}]})",
      R"({"use":"ls","isJSON":true,"table":{"columns":["A"],"filter":".[]"},"flags":[{"name":"all","shorthand":"a","type":"bool"}]})",
      R"({"use":"connect","flags":[{"name":"host","shorthand":"h"},{"name":"help","type":"bool"}]})",
  };
  for (const std::string& json : descriptors) {
    // The level has to be set before ToTreeCommand, because buildNode decides there whether the
    // flags are made or deferred.
    log::SetLevel(log::Level::Debug);
    auto now = decode(json).ToTreeCommand();
    log::SetLevel(log::Level::Info);
    auto later = decode(json).ToTreeCommand();
    ASSERT_TRUE(now.ok() && later.ok()) << json;
    // Looked at before the help text is asked for, as that needs the flags. An empty deferred
    // function means addFlags has already run; a set one means that the flags were only checked.
    EXPECT_FALSE(now.value()->deferred) << json;
    EXPECT_TRUE(later.value()->deferred) << json;
    EXPECT_EQ(later.value()->HelpText(), now.value()->HelpText()) << json;
  }
}

// Nothing sets the log level here, so the flags may still be deferred when Flags() is called. The
// lookups have to find them either way.
TEST(ToTreeCommand, JSONCommandsGetTheOutputOptions) {
  auto built = decode(R"({"use":"ls","isJSON":true,"flags":[{"name":"all","type":"bool"}]})").ToTreeCommand();
  ASSERT_TRUE(built.ok()) << built.err().Message();
  EXPECT_NE(built.value()->Flags().Lookup("output"), nullptr);
  EXPECT_NE(built.value()->Flags().Lookup("filter"), nullptr);
  EXPECT_NE(built.value()->Flags().Lookup("all"), nullptr);
  auto plain = decode(R"({"use":"ls"})").ToTreeCommand();
  // Without isJSON, addFlags leaves out both output options, so the name stays free for the
  // descriptor.
  EXPECT_EQ(plain.value()->Flags().Lookup("output"), nullptr);
}

// A root shaped like kivo's: api with get and post, version and open, each runnable.
struct Root {
  // The run functions below capture this, and the tree and the log are given the addresses of the
  // writers. A Root must therefore stay where it was constructed and not be copied or moved.
  cmdtree::Command root{"kivo"};
  std::vector<std::string> ran;
  io::StringWriter out, err, logs;

  Root() {
    auto api = std::make_unique<cmdtree::Command>("api");
    for (const char* name : {"get <path>", "post <path>"}) {
      auto c = std::make_unique<cmdtree::Command>(name);
      // Name() drops the "<path>" part of the use line, so the record reads "builtin api get".
      std::string word = c->Name();
      // The children of api use runE while version and open use run, so that the tree holds both
      // kinds of function that place knows how to clear.
      c->runE = [this, word](cmdtree::Command&, const Args&) {
        ran.push_back("builtin api " + word);
        return errors::Error();
      };
      api->AddCommand(std::move(c));
    }
    root.AddCommand(std::move(api));
    for (const char* name : {"version", "open"}) {
      auto c = std::make_unique<cmdtree::Command>(name);
      std::string word = name;
      c->run = [this, word](cmdtree::Command&, const Args&) { ran.push_back("builtin " + word); };
      root.AddCommand(std::move(c));
    }
    root.SetOut(&out);
    root.SetErr(&err);
    log::SetOutput(&logs);
    // Trace lets the tests look for debug and trace lines alike. It also means that flags are made
    // at once, so a test of deferred flags must lower the level after constructing its Root.
    log::SetLevel(log::Level::Trace);
  }
  // The log is turned away from the writer first: this body runs before the members, logs among
  // them, are destroyed.
  ~Root() { log::SetOutput(nullptr); }

  // The descriptor ends with this call. The attached node keeps working because its run function
  // owns the copy made by ToTreeCommand.
  errors::Error Attach(const std::string& json) {
    Command d = decode(json);
    return d.Attach(root);
  }
  errors::Error Execute(Args words) {
    // Clears the output so that a test sees one run at a time. The err and logs writers and the
    // ran list keep growing over the life of the Root.
    out.clear();
    root.SetArgs(std::move(words));
    return root.Execute();
  }
  std::vector<std::string> Names(cmdtree::Command& c) {
    std::vector<std::string> names;
    for (auto* child : c.Commands()) names.push_back(child->Name());
    return names;
  }
  // Searches all that was logged since construction for a piece of text, so a match says nothing
  // about when or how often it was written.
  bool Logged(const std::string& line) const { return logs.str().find(line) != std::string::npos; }
};

// Follows one replacement through place: the old node is taken out, renamed, hidden and added
// again before the new one is added.
TEST(Attach, ReplacesABuiltInAndKeepsItHidden) {
  Root r;
  ASSERT_FALSE(r.Attach(R"({"use":"get <url>","parent":"api","run":")" + kEcho + R"( ext"})"));
  cmdtree::Command* api = r.root.FindChild("api");
  // Removing and adding again moves the original behind its siblings: get, post becomes post,
  // _get, and then get is appended.
  EXPECT_EQ(r.Names(*api), (std::vector<std::string>{"post", "_get", "get"}));
  cmdtree::Command* original = api->FindChild("_get");
  ASSERT_NE(original, nullptr);
  EXPECT_TRUE(original->hidden);
  // The underscore is put before the whole use line, so the name changes and the argument part
  // stays.
  EXPECT_EQ(original->use, "_get <path>");
  EXPECT_TRUE(r.Logged("level=debug msg=\"replaced existing subcommand 'api get', original available as _get\""));
  EXPECT_TRUE(r.Logged("level=debug msg=\"attached command 'api get' to 'kivo api'\""));
  EXPECT_TRUE(r.Logged("level=trace msg=\"generating command 'api get'\""));
  EXPECT_TRUE(r.Logged("level=trace msg=\"registering run function for api get\""));

  // Hidden affects how the original is shown, not whether it runs: it still answers under its new
  // name with its own function.
  ASSERT_FALSE(r.Execute({"api", "_get", "/x"}));
  EXPECT_EQ(r.ran, std::vector<std::string>{"builtin api get"});
  ASSERT_FALSE(r.Execute({"api", "get", "/y"}));
  // "ext" comes from the run text and "/y" from the command line, in that order. The env object is
  // empty because the descriptor names no variables to report.
  EXPECT_EQ(r.out.str(), "{\"args\":[\"ext\",\"/y\"],\"env\":{}}\n");
  // Still one entry, from the _get call above: the new get did not reach the built-in function.
  EXPECT_EQ(r.ran.size(), 1u);
}

TEST(Attach, TurnsTheParentIntoAGroup) {
  Root r;
  // Version starts with a run function, which place clears when a child is added. Otherwise
  // calling version would still do the old work.
  ASSERT_FALSE(r.Attach(R"({"use":"extra","parent":"version","run":"true"})"));
  EXPECT_TRUE(r.Logged("level=trace msg=\"removing existing Run function from version\""));
  // A parent without a function prints its usage and returns no error.
  ASSERT_FALSE(r.Execute({"version"}));
  EXPECT_TRUE(r.ran.empty());
  EXPECT_NE(r.out.str().find("Usage:"), std::string::npos) << r.out.str();

  // The same for a parent that came from a descriptor. Such nodes always get runE, so this reaches
  // the other clearing branch in place.
  ASSERT_FALSE(r.Attach(R"({"use":"cluster","run":"true"})"));
  ASSERT_FALSE(r.Attach(R"({"use":"nodes","parent":"cluster","run":"true"})"));
  EXPECT_TRUE(r.Logged("level=trace msg=\"removing existing RunE function from cluster\""));
  // Parent paths are cut into words at any run of blanks or tabs, also at the ends, unlike use
  // lines, where a second blank makes an empty piece.
  ASSERT_FALSE(r.Attach(R"({"use":"list","parent":"cluster  nodes","run":"true"})"));
  ASSERT_FALSE(r.Attach(R"({"use":"show","parent":" cluster\tnodes ","run":"true"})"));
  cmdtree::Command* nodes = r.root.FindChild("cluster")->FindChild("nodes");
  EXPECT_EQ(r.Names(*nodes), (std::vector<std::string>{"list", "show"}));
  // The log line shows the parent text as written, two blanks included, and then the path of the
  // node that was found.
  EXPECT_TRUE(r.Logged("attached command 'cluster  nodes list' to 'kivo cluster nodes'"));
}

// An empty parent path makes place return before its replacement loop, so both nodes called open
// stay, the built-in first.
TEST(Attach, TopLevelNamesAreAddedBesideBuiltIns) {
  Root r;
  ASSERT_FALSE(r.Attach(R"({"use":"open","run":"true"})"));
  EXPECT_EQ(r.Names(r.root), (std::vector<std::string>{"api", "version", "open", "open"}));
  EXPECT_FALSE(r.Logged("replaced existing subcommand"));
}

TEST(Attach, InvalidParents) {
  // Parent words start below the root, so "kivo api" fails at its first word. "api get extra"
  // fails at the last, after two were found, and "Api" shows that letter case counts.
  for (const char* parent : {"nope", "kivo api", "api nope", "api get extra", "Api"}) {
    Root r;
    errors::Error e = r.Attach(std::string(R"({"use":"x","parent":")") + parent + "\"}");
    EXPECT_EQ(e, ErrInvalidParent) << parent;
    EXPECT_EQ(errors::Text(e), "invalid parent");
  }
}

// FindChild also matches aliases, so a descriptor may name its parent by one.
TEST(Attach, ParentsAreFoundByAlias) {
  Root r;
  ASSERT_FALSE(r.Attach(R"({"use":"cluster","aliases":["cl"]})"));
  ASSERT_FALSE(r.Attach(R"({"use":"nodes","parent":"cl"})"));
  EXPECT_EQ(r.Names(*r.root.FindChild("cluster")), std::vector<std::string>{"nodes"});
}

TEST(Attach, ValidationAndFlagErrorsComeBackUnchanged) {
  Root r;
  EXPECT_EQ(r.Attach(R"({"parent":"api"})"), ErrUseRequired);
  EXPECT_EQ(errors::Text(r.Attach(R"({"use":"x","flags":[{"name":"a"},{"name":"a"}]})")), "flag already exists: a");
  // Errors in building come back before anything is placed, so the tree still has just its three
  // built-ins.
  EXPECT_EQ(r.Names(r.root), (std::vector<std::string>{"api", "version", "open"}));
}

// The marker is part of the long description, and the parser's help prints it right after the
// descriptor's own text.
TEST(Attach, HelpEndsWithTheExtensionMarker) {
  Root r;
  ASSERT_FALSE(r.Attach(R"({"use":"hello","short":"Says hello","long":"Says hello to you."})"));
  ASSERT_FALSE(r.Execute({"hello", "--help"}));
  EXPECT_NE(r.out.str().find("Says hello to you.\n[Provided by extension]"), std::string::npos) << r.out.str();
}

TEST(Attach, FlagsAreLoggedAsTheyAreAdded) {
  Root r;
  ASSERT_FALSE(r.Attach(R"({"use":"x","flags":[{"name":"n","type":"int","min":1}]})"));
  // Shows the defaults of an int flag: no value becomes 0, even below the given minimum, and a
  // missing maximum is printed as <nil>.
  EXPECT_TRUE(r.Logged("level=trace msg=\"added flag Int{Name: n, Value: 0, Min: 1, Max: <nil>, Usage: ''}\""));
}

// Built and placed in list order, one by one, whatever the log level.
TEST(AttachAll, PlacesInListOrderAndStopsAtTheFirstFailure) {
  for (log::Level level : {log::Level::Info, log::Level::Trace}) {
    Root r;
    // Set after the Root is made, since its constructor sets Trace. At Info the flags are
    // deferred, at Trace made at once, and the results below must not differ.
    log::SetLevel(level);
    Commands list;
    for (int i = 0; i < 40; ++i) {
      const std::string name = "c" + std::to_string(i);
      std::string json = R"({"use":")" + name + R"( [x]","run":")" + kEcho + " " + name + R"(","env":{"PLUGIN_ECHO_ENV":"N","N":")" +
                         name + R"("},"flags":[{"name":"n","type":"int","value":)" + std::to_string(i) + "}";
      // The flags array is still open here, as the closing brackets are added on the next line.
      // The extra entry therefore becomes a second flag n, which both flag paths refuse.
      if (i == 30) json += R"(,{"name":"n"})";  // taken twice: cannot be attached
      list.push_back(std::make_shared<Command>(decode(json + "]}")));
    }
    // The list is given away, so after this call the run functions in the tree are what keeps the
    // descriptors alive.
    auto failure = AttachAll(std::move(list), r.root);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->descriptor, "c30");
    EXPECT_EQ(errors::Text(failure->err), "flag already exists: n");
    std::vector<std::string> names = r.Names(r.root);
    // Three built-ins and c0 to c29. Nodes placed before the failure stay, and c31 to c39 are
    // never reached.
    ASSERT_EQ(names.size(), 3u + 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(names[3 + i], "c" + std::to_string(i));

    // The nodes keep their descriptors whole: run text, environment and flags.
    ASSERT_FALSE(r.Execute({"c7", "z"}));
    // The flag is passed on as --n=7 although the command line did not give it: its default comes
    // from the descriptor. It stands between the run text's word and the argument z.
    EXPECT_EQ(r.out.str(), "{\"args\":[\"c7\",\"--n=7\",\"z\"],\"env\":{\"N\":\"c7\"}}\n");

    if (level == log::Level::Trace) {
      const std::string logs = r.logs.str();
      // The last line of building c0 must come before the first of building c1, so building is not
      // done for several descriptors at a time.
      const std::size_t last = logs.find("registering run function for c0"), next = logs.find("generating command 'c1'");
      ASSERT_NE(last, std::string::npos);
      EXPECT_LT(last, next);
    }
  }
}

// A parent path spaced differently from its parent's own text form still sorts after it.
TEST(AttachAll, ParentsSortAsTheirWordsAreFound) {
  Root r;
  Commands list;
  for (const char* json : {R"({"use":"leaf","parent":"grp  sub","run":"x"})", R"({"use":"sub","parent":" grp\t"})",
                           R"({"use":"grp"})"}) {
    list.push_back(std::make_shared<Command>(decode(json)));
  }
  Sort(list);
  EXPECT_EQ(list[0]->String(), "grp");
  // String() keeps the parent text as written, with two blanks, so sorting by that text alone
  // could not be relied on to put parents first.
  EXPECT_EQ(list[2]->String(), "grp  sub leaf");
  ASSERT_FALSE(AttachAll(std::move(list), r.root).has_value());
  ASSERT_NE(r.root.FindChild("grp"), nullptr);
  ASSERT_NE(r.root.FindChild("grp")->FindChild("sub"), nullptr);
  EXPECT_NE(r.root.FindChild("grp")->FindChild("sub")->FindChild("leaf"), nullptr);
}

// The parser's help and completion protocol stay its own: a descriptor of the same name is
// added beside them, as beside a built-in.
TEST(Attach, NamesOfTheParserItselfAreNotTaken) {
  // These are the names in reservedByParser. For them place calls InitDefaults before adding the
  // node, so that the parser's own command comes first and is the one found.
  for (const std::string name : {"help", "__complete", "__completeNoDesc"}) {
    Root r;
    ASSERT_FALSE(r.Attach(R"({"use":")" + name + R"( [args...]","run":")" + kEcho + R"("})"));
    ASSERT_FALSE(r.Execute({name, "version"})) << name << ": " << r.err.str();
    // The descriptor would run plugin-echo, whose output starts with this text; its absence shows
    // that the parser's own command answered.
    EXPECT_EQ(r.out.str().find("{\"args\""), std::string::npos) << name << ": " << r.out.str();
    EXPECT_NE(r.out.str().find("version"), std::string::npos) << r.out.str();
    // The completion commands print this after their suggestions, while help prints a plain help
    // text, so help is left out.
    if (name != "help") {
      EXPECT_NE(r.out.str().find(":4"), std::string::npos) << r.out.str();
    }
  }
}

}  // namespace
}  // namespace kivo::plugin
