/*
 * Runs the folder search against a fresh temporary directory, steering it through environment
 * variables. The fixture saves those variables before each test and puts them back afterwards, so
 * tests may set them freely.
 */
#include "xdg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace kivo::xdg {
namespace {
namespace fs = std::filesystem;

class XdgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xdg-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "HOME"}) {
      const char* v = std::getenv(name);
      // An absent value marks a variable that was unset, which TearDown must unset again rather
      // than set to empty.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    }
    // Owner rights are added first because removal needs to list and change the folder.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(XdgTest, ConfigHomeWinsAndParentsAreCreatedOwnerOnly) {
  setenv("XDG_CONFIG_HOME", (root_ / "home").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root_ / "sys").c_str(), 1);
  auto p = ConfigFile("kivo/cli/plugins");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root_ / "home/kivo/cli/plugins");
  EXPECT_TRUE(fs::is_directory(root_ / "home/kivo/cli"));
  EXPECT_FALSE(fs::exists(*p));  // the last element is left to its owner
  struct stat st;
  ASSERT_EQ(stat((root_ / "home/kivo/cli").c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(XdgTest, RelativeConfigHomeFallsBackToHomeDotConfig) {
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  setenv("HOME", (root_ / "user").c_str(), 1);
  // ConfigDirs only computes paths, so the user folder need not exist.
  auto dirs = ConfigDirs();
  ASSERT_FALSE(dirs.empty());
  EXPECT_EQ(dirs.front(), root_ / "user/.config");
}

// A regular file where a folder should be cannot be prepared, even with root's rights.
TEST_F(XdgTest, UnpreparableHomeFallsThroughToSystemFolders) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // search.
  std::ofstream(root_ / "blocker") << "not a folder";
  setenv("XDG_CONFIG_HOME", (root_ / "blocker").c_str(), 1);
  // The relative entry is skipped, which makes sys1 the first usable system folder.
  setenv("XDG_CONFIG_DIRS", ("relative:" + (root_ / "sys1").string()).c_str(), 1);
  auto p = ConfigFile("kivo/cli/plugins");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root_ / "sys1/kivo/cli/plugins");
}

TEST_F(XdgTest, NothingPreparableGivesAbsent) {
  std::ofstream(root_ / "blocker") << "not a folder";
  setenv("XDG_CONFIG_HOME", (root_ / "blocker").c_str(), 1);
  // Both bases fail at the same element, the regular file, so the search runs out of folders.
  setenv("XDG_CONFIG_DIRS", (root_ / "blocker/below").c_str(), 1);
  EXPECT_FALSE(ConfigFile("kivo/cli/plugins"));
}

}  // namespace
}  // namespace kivo::xdg
