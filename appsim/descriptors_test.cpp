/*
 * Checks loading and the kept list against real files in temporary folders. The loader tests cover
 * file order, a list in a JSON file and the error text. The CommandList tests edit files between
 * calls to Body and compare the exact bytes served. Served wraps Body and fails the running test
 * with the reason when a load fails.
 */
#include "appsim/descriptors.h"

#include <gtest/gtest.h>

#include <chrono>

#include "harness.h"

namespace appsim {
namespace {

namespace fs = std::filesystem;

TEST(LoadDescriptorsTest, FolderIsWalkedInNameOrderWithEveryDocument) {
  harness::TempDir tree;
  tree.Write("b.yaml", "use: second\n---\nuse: third\n");
  // Written after b.yaml but expected before it, so creation order cannot pass for name order.
  tree.Write("a.json", R"({"use": "first"})");
  tree.Write("sub/c.yml", "use: fourth\n");
  tree.Write("notes.txt", "use: ignored\n");
  std::vector<std::string> uses;
  for (const auto& c : LoadDescriptors(tree.path())) uses.push_back(c["use"]);
  EXPECT_EQ(uses, (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST(LoadDescriptorsTest, JSONFileMayHoldAList) {
  harness::TempDir tree;
  auto file = tree.Write("all.json", R"([{"use": "a"}, {"use": "b"}])");
  // The result is flat: the entries of the file's list are appended one by one, not nested as a
  // list.
  EXPECT_EQ(LoadDescriptors(file), nlohmann::json::parse(R"([{"use": "a"}, {"use": "b"}])"));
}

TEST(LoadDescriptorsTest, BrokenFileNamesItself) {
  harness::TempDir tree;
  tree.Write("good.json", R"({"use": "a"})");
  tree.Write("bad.yaml", "use: [unclosed\n");
  try {
    LoadDescriptors(tree.path());
    // Reached only when nothing was thrown. ADD_FAILURE records the failure and goes on, so the
    // catch below cannot hide it.
    ADD_FAILURE() << "a broken file was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bad.yaml"), std::string::npos) << e.what();
  }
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
  harness::TempDir tree;
  MakeOld(tree.Write("a.json", R"({"use": "a"})"));
  MakeOld(tree.Write("b.json", R"({"use": "b"})"));
  CommandList list(tree.path());
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"},{\"use\":\"b\"}]}\n");
  // Nothing changed since the last call, so the same bytes are due, final line feed included.
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"},{\"use\":\"b\"}]}\n");
  // The new file carries an old time stamp, so its age alone cannot give it away.
  MakeOld(tree.Write("c.json", R"({"use": "c"})"));
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"},{\"use\":\"b\"},{\"use\":\"c\"}]}\n");
  fs::remove(tree.path() / "a.json");
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"b\"},{\"use\":\"c\"}]}\n");
  MakeOld(tree.Write("b.json", R"({"use": "B", "short": "x"})"));
  // "short" comes before "use" because nlohmann::json keeps object keys sorted, whatever their
  // order in the file.
  EXPECT_EQ(Served(list), "{\"commands\":[{\"short\":\"x\",\"use\":\"B\"},{\"use\":\"c\"}]}\n");
}

// The clock that stamps files is coarse: two quick edits of the same size can carry the same
// times, and the second must still be served.
TEST(CommandListTest, QuickEditsOfTheSameSizeAreAllServed) {
  harness::TempDir tree;
  tree.Write("a.json", R"({"use": "aaaa"})");
  CommandList list(tree.path());
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"aaaa\"}]}\n");
  tree.Write("a.json", R"({"use": "bbbb"})");
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"bbbb\"}]}\n");
}

// A folder made after the list was kept is watched from the next look on: edits below it
// show too, however old their files say they are.
TEST(CommandListTest, FoldersMadeLaterAreFollowed) {
  harness::TempDir tree;
  MakeOld(tree.Write("a.json", R"({"use": "a"})"));
  CommandList list(tree.path());
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"}]}\n");
  fs::create_directories(tree.path() / "sub");
  // The new folder is still empty, so the body stays the same; this call only gives the watch its
  // look at the folder.
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"}]}\n");
  MakeOld(tree.Write("sub/b.json", R"({"use": "b"})"));
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"},{\"use\":\"b\"}]}\n");
  MakeOld(tree.Write("sub/b.json", R"({"use": "c"})"));
  EXPECT_EQ(Served(list), "{\"commands\":[{\"use\":\"a\"},{\"use\":\"c\"}]}\n");
}

TEST(CommandListTest, BrokenFileIsReportedOnEveryRequest) {
  harness::TempDir tree;
  MakeOld(tree.Write("a.json", "{"));
  CommandList list(tree.path());
  // Asked twice because a failed load is not kept: the second call must read the file again and
  // give the reason again.
  for (int i = 0; i < 2; ++i) {
    std::string body, error;
    EXPECT_FALSE(list.Body(body, error));
    EXPECT_NE(error.find("a.json"), std::string::npos) << error;
  }
}

}  // namespace appsim
