#include "appsim/descriptors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace appsim {
namespace {

namespace fs = std::filesystem;

class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "appsim-desc-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~TempTree() { fs::remove_all(root_); }
  fs::path Write(const std::string& rel, const std::string& text) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(LoadDescriptorsTest, FolderIsWalkedInNameOrderWithEveryDocument) {
  TempTree tree;
  tree.Write("b.yaml", "use: second\n---\nuse: third\n");
  tree.Write("a.json", R"({"use": "first"})");
  tree.Write("sub/c.yml", "use: fourth\n");
  tree.Write("notes.txt", "use: ignored\n");
  nlohmann::json commands;
  std::string error;
  ASSERT_TRUE(LoadDescriptors(tree.root(), commands, error)) << error;
  std::vector<std::string> uses;
  for (const auto& c : commands) uses.push_back(c["use"]);
  EXPECT_EQ(uses, (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST(LoadDescriptorsTest, JSONFileMayHoldAList) {
  TempTree tree;
  auto file = tree.Write("all.json", R"([{"use": "a"}, {"use": "b"}])");
  nlohmann::json commands;
  std::string error;
  ASSERT_TRUE(LoadDescriptors(file, commands, error)) << error;
  EXPECT_EQ(commands, nlohmann::json::parse(R"([{"use": "a"}, {"use": "b"}])"));
}

TEST(LoadDescriptorsTest, BrokenFileNamesItself) {
  TempTree tree;
  tree.Write("good.json", R"({"use": "a"})");
  tree.Write("bad.yaml", "use: [unclosed\n");
  nlohmann::json commands;
  std::string error;
  EXPECT_FALSE(LoadDescriptors(tree.root(), commands, error));
  EXPECT_NE(error.find("bad.yaml"), std::string::npos) << error;
}

}  // namespace
// Files last changed an hour ago, so that the list may be kept between requests.
void MakeOld(const fs::path& file) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

std::string Served(CommandList& list) {
  std::string body, error;
  EXPECT_TRUE(list.Body(body, error)) << error;
  return body;
}

TEST(CommandListTest, KeptListFollowsFilesThatAppearChangeOrGo) {
  TempTree tree;
  MakeOld(tree.Write("a.json", R"({"use": "a"})"));
  MakeOld(tree.Write("b.json", R"({"use": "b"})"));
  CommandList list(tree.root());
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"},{\"use\":\"b\"}]}\n");
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"},{\"use\":\"b\"}]}\n");
  MakeOld(tree.Write("c.json", R"({"use": "c"})"));
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"},{\"use\":\"b\"},{\"use\":\"c\"}]}\n");
  fs::remove(tree.root() / "a.json");
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"b\"},{\"use\":\"c\"}]}\n");
  MakeOld(tree.Write("b.json", R"({"use": "B", "short": "x"})"));
  EXPECT_EQ(Served(list), "{\"commands\":[{\"short\":\"x\",\"use\":\"B\"},{\"use\":\"c\"}]}\n");
}

// The clock that stamps files is coarse: two quick edits of the same size can carry the same
// times, and the second must still be served.
TEST(CommandListTest, QuickEditsOfTheSameSizeAreAllServed) {
  TempTree tree;
  tree.Write("a.json", R"({"use": "aaaa"})");
  CommandList list(tree.root());
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"aaaa\"}]}\n");
  tree.Write("a.json", R"({"use": "bbbb"})");
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"bbbb\"}]}\n");
}

// A folder made after the list was kept is watched from the next look on: edits below it
// show too, however old their files say they are.
TEST(CommandListTest, FoldersMadeLaterAreFollowed) {
  TempTree tree;
  MakeOld(tree.Write("a.json", R"({"use": "a"})"));
  CommandList list(tree.root());
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"}]}\n");
  fs::create_directories(tree.root() / "sub");
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"}]}\n");
  MakeOld(tree.Write("sub/b.json", R"({"use": "b"})"));
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"},{\"use\":\"b\"}]}\n");
  MakeOld(tree.Write("sub/b.json", R"({"use": "c"})"));
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"},{\"use\":\"c\"}]}\n");
}

TEST(CommandListTest, BrokenFileIsReportedOnEveryRequest) {
  TempTree tree;
  MakeOld(tree.Write("a.json", "{"));
  CommandList list(tree.root());
  for (int i = 0; i < 2; ++i) {
    std::string body, error;
    EXPECT_FALSE(list.Body(body, error));
    EXPECT_NE(error.find("a.json"), std::string::npos) << error;
  }
}

}  // namespace appsim
