/*
 * Runs pluginDirMatches over throwaway directory trees and checks both the relative paths it
 * returns and the messages it logs. The cases cover name matching and visiting order, links to
 * directories, roots that cannot be walked, and a walk that breaks off halfway. A failed walk is
 * expected to yield a debug message and whatever was found before the failure, not an error to the
 * caller.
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

TEST(PluginDirMatches, WalkOrderAndExtensionRule) {
  PluginRoot root;
  for (const char* f : {"a.json", "sub/b.yml", "c.yaml", "x.JSON", "x.yaml.bak", "noext", "a.b/c", "z/.hidden.json",
                        "odd.json\\name", "sub/deeper/d.json", "sub-file.yml", "dir.json/inner.yml", ".yaml"}) {
    root.File(f);
  }
  fs::create_symlink("/nonexistent/target", root.path() / "link.json");
  Logs logs;
  auto found = pluginDirMatches(root.path());
  // The order is by entry name within each directory, so sub is walked before sub-file.yml.
  // Sorting whole paths would reverse them, because '-' sorts before '/'. The extension is matched
  // with case and on the last path component alone, which drops x.JSON and a.b/c. The entry's kind
  // plays no part: the directory dir.json and the dangling link.json are both listed.
  EXPECT_EQ(found, (std::vector<std::string>{".yaml", "a.json", "c.yaml", "dir.json", "dir.json/inner.yml", "link.json",
                                             "sub/b.yml", "sub/deeper/d.json", "sub-file.yml", "z/.hidden.json"}));
  EXPECT_NE(logs.text.str().find("msg=\"found 10 file based plugin configurations\""), std::string::npos);
}

TEST(PluginDirMatches, LinkedDirectoriesAreNotEntered) {
  PluginRoot root, other;
  other.File("inside.json");
  fs::create_directory_symlink(other.path(), root.path() / "linked");
  // Following the link would have produced linked/inside.json.
  EXPECT_TRUE(pluginDirMatches(root.path()).empty());
}

TEST(PluginDirMatches, MissingOrAbsentRootFindsNothing) {
  Logs logs;
  EXPECT_TRUE(pluginDirMatches(fs::path("/nonexistent/kivo/plugins")).empty());
  EXPECT_NE(logs.text.str().find("level=debug msg=\"failed to walk plugin dir: stat /nonexistent/kivo/plugins: no such "
                                 "file or directory\""),
            std::string::npos)
      << logs.text.str();
  EXPECT_NE(logs.text.str().find("found 0 file based plugin configurations"), std::string::npos);
  EXPECT_TRUE(pluginDirMatches(std::nullopt).empty());
}

TEST(PluginDirMatches, ARootThatIsAFileFailsTheWalk) {
  PluginRoot root;
  root.File("plugins.json");
  const fs::path file = root.path() / "plugins.json";
  Logs logs;
  EXPECT_TRUE(pluginDirMatches(file).empty());
  EXPECT_NE(logs.text.str().find("level=debug msg=\"failed to walk plugin dir: open " + file.string() +
                                 ": not a directory\""),
            std::string::npos)
      << logs.text.str();
  EXPECT_NE(logs.text.str().find("found 0 file based plugin configurations"), std::string::npos);
}

TEST(PluginDirMatches, AnUnreadableDirectoryStopsTheWalkKeepingEarlierFinds) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  PluginRoot root;
  root.File("a.json");
  root.File("b/c.json");
  root.File("d.json");
  fs::permissions(root.path() / "b", fs::perms::none);
  Logs logs;
  auto found = pluginDirMatches(root.path());
  // Removing the tree later needs b to be listable again.
  fs::permissions(root.path() / "b", fs::perms::owner_all);
  // The walk stops at b instead of skipping it, so d.json is missing too.
  EXPECT_EQ(found, (std::vector<std::string>{"a.json"}));
  EXPECT_NE(logs.text.str().find("failed to walk plugin dir: open "), std::string::npos);
}

}  // namespace
}  // namespace kivo::plugin
