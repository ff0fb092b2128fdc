/*
 * Checks how descriptor files on disk become an ordered list of commands. The tests write files
 * into a fresh PluginRoot, run CommandsFromFS on its path and compare the Use values or the error
 * text. A broken document has to end the load with an error, while an entry that cannot be opened
 * or read may only leave a warning. Tests that look for warnings create Logs before the call, so
 * that it captures them. splitDocuments is also tested directly, without files.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/log/log.h"
#include "pkg/plugin/commands.h"
#include "pkg/plugin/plugin_root_fixture.h"

namespace kivo::plugin {
namespace {

namespace fs = std::filesystem;

using fixtures::Logs;
using fixtures::PluginRoot;

// Keeps the list's order and gives "" for a descriptor without a use line, so empty documents are
// visible in a comparison.
std::vector<std::string> uses(const Commands& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(c->Use);
  return out;
}

TEST(CommandsFromFS, PathOrderThenDocumentOrder) {
  PluginRoot root;
  // Written before a.json but expected after it: the order comes from the walk, not from when the
  // files were created.
  root.File("sub/b.yml", "use: b1\n---\nuse: b2\nflags:\n  - name: count\n    type: int\n    min: 1\n");
  root.File("a.json", R"({"use":"a","flags":[{"name":"x","type":"bool"}]})");
  // The extension is compared exactly, so neither the upper-case form nor a name that merely
  // contains ".yaml" is picked up.
  root.File("x.JSON", "use: ignored\n");
  root.File("x.yaml.bak", "use: ignored\n");
  auto got = CommandsFromFS(root.path());
  ASSERT_TRUE(got.ok()) << got.err().Message();
  EXPECT_EQ(uses(got.value()), (std::vector<std::string>{"a", "b1", "b2"}));
  EXPECT_EQ(got.value()[2]->DecodedFlags.size(), 1u);
  // The elements' texts, whether read from JSON or converted from YAML (keys in order).
  ASSERT_EQ(got.value()[0]->Flags.size(), 1u);
  EXPECT_EQ(got.value()[0]->Flags[0], R"({"name":"x","type":"bool"})");
  ASSERT_EQ(got.value()[2]->Flags.size(), 1u);
  EXPECT_EQ(got.value()[2]->Flags[0], R"({"min":1,"name":"count","type":"int"})");
}

// Splitting yields at least one piece, so even an empty file gives one descriptor, with an empty
// use.
TEST(CommandsFromFS, SeparatorRules) {
  struct Case {
    std::string content;
    std::vector<std::string> uses;
  } cases[] = {
      {"use: a\n---\nuse: b\n", {"a", "b"}},
      // CR LF around the line: no split; the reader takes only the first YAML document.
      {"use: a\r\n---\r\nuse: b\r\n", {"a"}},
      // A final separator gives an empty document: a descriptor without a use line.
      {"use: a\n---\n", {"a", ""}},
      // A first line of three hyphens is the document start marker.
      {"---\nuse: a\n", {"a"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    PluginRoot root;
    root.File("d.yaml", c.content);
    auto got = CommandsFromFS(root.path());
    ASSERT_TRUE(got.ok()) << c.content << ": " << got.err().Message();
    EXPECT_EQ(uses(got.value()), c.uses) << c.content;
  }
}

// Plain yes, on and n are read as booleans and 0x1F as a number, which a string field refuses; the
// quoted "yes" stays a string, and the quoted "on" is refused for a bool. A null is accepted for
// "short", and a repeated key is no error. A mapping kept only as an anchor is still a key of the
// document, so "base" is unknown to the decoder.
TEST(CommandsFromFS, YAMLTypingReachesTheStrictDecoder) {
  struct Case {
    std::string content;
    std::string error;  // "" when it decodes
  } cases[] = {
      {"use: yes\n", "cannot unmarshal bool into field \"use\" of type string"},
      {"use: \"yes\"\n", ""},
      {"use: 0x1F\n", "cannot unmarshal number into field \"use\" of type string"},
      {"use: x\nhidden: on\n", ""},
      {"use: x\nhidden: \"on\"\n", "cannot unmarshal string into field \"hidden\" of type bool"},
      {"use: x\nshort: ~\n", ""},
      {"use: x\nflags:\n  - {name: count, type: int, min: 1.5}\n", "of type int64"},
      {"use: x\nflags:\n  - {name: count, type: int, min: 2.0}\n", ""},
      {"base: &b {use: x}\n<<: *b\n", "unknown field \"base\""},
      {"use: x\nuse: z\n", ""},
      {"use: n\n", "cannot unmarshal bool into field \"use\" of type string"},
      {"use: [unclosed\n", "decode plugin config d.yaml: "},
  };
  for (const auto& c : cases) {
    PluginRoot root;
    root.File("d.yaml", c.content);
    auto got = CommandsFromFS(root.path());
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.content << ": " << got.err().Message();
    } else {
      ASSERT_FALSE(got.ok()) << c.content;
      // The prefix is checked apart from the cause, because the text between them is not part of
      // the case.
      EXPECT_EQ(got.err().Message().rfind("decode plugin config d.yaml: ", 0), 0u) << got.err().Message();
      EXPECT_NE(got.err().Message().find(c.error), std::string::npos) << got.err().Message();
    }
  }
}

// A JSON document's number literals are its own: a bound with a fraction or an exponent is
// refused, even where its value is integral (as YAML's 2.0 is read as its JSON text, 2).
TEST(CommandsFromFS, BoundsInJSONFilesMustBeIntegerLiterals) {
  for (const std::string bound : {"1e2", "1E2", "100.0", "1.5e2"}) {
    // The same text is tried under both names: the extension decides only whether the file is
    // split, not how its numbers are read.
    for (const std::string name : {"d.json", "d.yaml"}) {
      PluginRoot root;
      root.File(name, R"({"use":"x","flags":[{"name":"n","type":"int","max":)" + bound + "}]}");
      auto got = CommandsFromFS(root.path());
      ASSERT_FALSE(got.ok()) << name << ": " << bound;
      EXPECT_NE(got.err().Message().find("into field \"max\" of type int64"), std::string::npos) << got.err().Message();
    }
  }
  PluginRoot root;
  root.File("d.json", R"({"use":"x","flags":[{"name":"n","type":"int","max":100,"min":-5}]})");
  auto got = CommandsFromFS(root.path());
  ASSERT_TRUE(got.ok()) << got.err().Message();
  // The flag's text is written anew with its keys in order, so "max" comes first although the file
  // began with "name".
  EXPECT_EQ(got.value()[0]->Flags[0], R"({"max":100,"min":-5,"name":"n","type":"int"})");
}

TEST(CommandsFromFS, OneBrokenDocumentDropsEveryFileDescriptor) {
  PluginRoot root;
  root.File("a.json", R"({"use":"a"})");
  // The broken document is the second one of the second file, so a.json and the first document
  // have already decoded when the load fails.
  root.File("b.yaml", "use: b\n---\nuse: c\ndescription: nope\n");
  root.File("c.json", R"({"use":"c"})");
  auto got = CommandsFromFS(root.path());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err().Message(), "decode plugin config b.yaml: json decode: unknown field \"description\"");
}

TEST(CommandsFromFS, UnreadableEntriesAreSkippedWithWarnings) {
  PluginRoot root;
  root.File("a.json", R"({"use":"a"})");
  // The directory's own name matches as a descriptor file, and the walk still goes down into it:
  // one warning for dir.json, and inner.yml is loaded.
  root.File("dir.json/inner.yml", "use: inner\n");
  // Opening follows the link, so the missing target shows up as a failure to open link.json.
  fs::create_symlink("/nonexistent/target.json", root.path() / "link.json");
  root.File("z.yml", "use: z\n");
  Logs logs;
  auto got = CommandsFromFS(root.path());
  ASSERT_TRUE(got.ok()) << got.err().Message();
  EXPECT_EQ(uses(got.value()), (std::vector<std::string>{"a", "inner", "z"}));
  EXPECT_TRUE(logs.Has("level=warning msg=\"failed to read plugin config dir.json: read dir.json: is a directory\""))
      << logs.text.str();
  EXPECT_TRUE(logs.Has("level=warning msg=\"failed to open plugin config link.json: open link.json: no such file or directory\""))
      << logs.text.str();
}

// Many files: read in walk order, stopping at the first broken document.
TEST(CommandsFromFS, ManyFilesKeepWalkOrderAndTheFirstFailure) {
  PluginRoot root;
  for (int i = 10; i < 70; ++i) root.File("f" + std::to_string(i) + ".yaml", "use: c" + std::to_string(i) + "\n");
  // '-' sorts before '.', so this link is met just ahead of f15.yaml and well before the first
  // broken file. Its warning must be there.
  fs::create_symlink("/nonexistent/a.json", root.path() / "f15-early.json");
  root.File("f20.yaml", "use: c20\n---\nuse: [broken\n");
  // Fails in another way than f20.yaml, by an unknown key instead of bad YAML, so the message
  // shows which of the two ended the load.
  root.File("f30.yaml", "use: c30\nnope: 1\n");
  fs::create_symlink("/nonexistent/b.json", root.path() / "f35-late.json");
  Logs logs;
  auto got = CommandsFromFS(root.path());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err().Message().rfind("decode plugin config f20.yaml: error converting YAML to JSON: yaml: ", 0), 0u)
      << got.err().Message();
  EXPECT_TRUE(logs.Has("failed to open plugin config f15-early.json")) << logs.text.str();
  // The load ended at f20.yaml, so this later link was never opened and left no warning.
  EXPECT_FALSE(logs.Has("f35-late.json")) << logs.text.str();

  // Without the two broken files the load succeeds. Both dangling links are still there and are
  // skipped, leaving 58 of the 60 commands.
  fs::remove(root.path() / "f20.yaml");
  fs::remove(root.path() / "f30.yaml");
  auto good = CommandsFromFS(root.path());
  ASSERT_TRUE(good.ok()) << good.err().Message();
  std::vector<std::string> want;
  for (int i = 10; i < 70; ++i) {
    if (i != 20 && i != 30) want.push_back("c" + std::to_string(i));
  }
  EXPECT_EQ(uses(good.value()), want);
}

// Many documents in one file: in document order, and the first broken one is the one
// reported.
TEST(CommandsFromFS, ManyDocumentsInOneFileKeepTheirOrderAndTheFirstFailure) {
  PluginRoot root;
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    // The line feed that ends one use line also begins the separator: "use: d0\n---\nuse: d1\n"
    // splits into "use: d0" and "use: d1\n".
    text += (i == 0 ? "" : "---\n") + std::string("use: d") + std::to_string(i) + "\n";
    want.push_back("d" + std::to_string(i));
  }
  root.File("many.yaml", text);
  auto good = CommandsFromFS(root.path());
  ASSERT_TRUE(good.ok()) << good.err().Message();
  EXPECT_EQ(uses(good.value()), want);

  // A broken document in the middle, and one after it that fails differently.
  std::string broken = text;
  // 9 is the length of "use: d25\n"; the replacement opens a list that is never closed.
  broken.replace(broken.find("use: d25\n"), 9, "use: [d25\n");
  // The text ends with a line feed, so the added "---\n" completes a separator and makes one more
  // document. Its unknown key would give a different error from the YAML failure expected below.
  root.File("many.yaml", broken + "---\nuse: late\nnope: 1\n");
  auto bad = CommandsFromFS(root.path());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message().rfind("decode plugin config many.yaml: error converting YAML to JSON: yaml: ", 0), 0u)
      << bad.err().Message();
}

// A root that does not exist and no root at all both count as having no plugins: success with an
// empty list, not an error.
TEST(CommandsFromFS, MissingRootIsEmpty) {
  auto got = CommandsFromFS(fs::path("/nonexistent/plugins"));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got.value().empty());
  auto absent = CommandsFromFS(std::nullopt);
  ASSERT_TRUE(absent.ok());
  EXPECT_TRUE(absent.value().empty());
}

// Either outcome is accepted for each file, as long as it is orderly: one command, or an error
// naming the file. The nul.yaml content is given its length, 9, because a plain literal would be
// cut at the zero byte. The "min" in num.json is one below the smallest 64-bit integer.
TEST(CommandsFromFS, HostileFilesFailWithoutCrashing) {
  struct Case {
    std::string name, content;
  } cases[] = {
      {"deep.json", std::string(100000, '[') + std::string(100000, ']')},
      {"deep.yaml", std::string(100000, '[')},
      {"big.json", R"({"use":"x","long":")" + std::string(10 * 1024 * 1024, 'a') + "\"}"},
      {"bad.json", "{\"use\":\"\xff\xfe\"}"},
      {"nul.yaml", std::string("use: a\0b\n", 9)},
      {"num.json", R"({"use":"x","flags":[{"type":"int","value":1e308,"min":-9223372036854775809}]})"},
  };
  for (const auto& c : cases) {
    PluginRoot root;
    root.File(c.name, c.content);
    auto got = CommandsFromFS(root.path());
    if (got.ok()) {
      EXPECT_EQ(got.value().size(), 1u) << c.name;
    } else {
      EXPECT_EQ(got.err().Message().rfind("decode plugin config " + c.name + ": ", 0), 0u) << got.err().Message();
    }
  }
}

// The pieces are compared byte for byte: a piece before a separator has lost its final line feed,
// while the last piece keeps it. Four hyphens are no separator, and a ".json" file stays whole
// even where the separator occurs in it.
TEST(SplitDocuments, OnlyLineFeedSeparatorsSplitYAML) {
  struct Case {
    std::string path, content;
    std::vector<std::string> documents;
  } cases[] = {
      {"a.yaml", "use: a\n---\nuse: b\n", {"use: a", "use: b\n"}},
      {"a.yml", "use: a\r\n---\r\nuse: b\r\n", {"use: a\r\n---\r\nuse: b\r\n"}},
      {"a.yaml", "use: a\n---\n", {"use: a", ""}},
      {"a.yaml", "---\nuse: a\n", {"---\nuse: a\n"}},
      {"a.yaml", "", {""}},
      {"a.yaml", "a\n---\n---\nb", {"a", "---\nb"}},
      {"a.yaml", "a\n----\nb", {"a\n----\nb"}},
      {"a.json", "{}\n---\n{}", {"{}\n---\n{}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitDocuments(c.path, c.content), c.documents) << c.content;
}

}  // namespace
}  // namespace kivo::plugin
