/*
 * Feeds an OutputCodec pieces of output and parses the messages it returns back into data. The
 * tests cover characters cut between reads, the final flush and the size limit.
 */
#include "appsim/session/outputcodec.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace appsim::session {
namespace {

std::string dataOf(const std::string& message) {
  auto m = nlohmann::json::parse(message);
  EXPECT_EQ(m["type"], "stdout");
  return m["data"].get<std::string>();
}

TEST(OutputCodec, CharacterCutBetweenReadsArrivesWhole) {
  OutputCodec codec("stdout");
  auto first = codec.Add("ab\xe2\x82");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(dataOf(first[0]), "ab");
  auto second = codec.Add("\xac!");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(dataOf(second[0]), "\xe2\x82\xac!");
  EXPECT_TRUE(codec.Flush().empty());
}

TEST(OutputCodec, HeldBackBytesAreFlushedAtTheEnd) {
  OutputCodec codec("stdout");
  EXPECT_TRUE(codec.Add("\xf0\x9f").empty());
  auto rest = codec.Flush();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(dataOf(rest[0]), "\xef\xbf\xbd");  // the cut-off character: one U+FFFD
}

TEST(OutputCodec, MessagesStayWithinTheClientLimit) {
  OutputCodec codec("stdout");
  // Control bytes grow sixfold when escaped.
  std::string control(16384, '\x01');
  // Escaped, 16384 bytes become 98304, so the input is halved twice: 8192 bytes still give 49152,
  // while 4096 give 24576 and fit under 32768 with the envelope.
  auto messages = codec.Add(control);
  ASSERT_GT(messages.size(), 1u);
  std::string joined;
  for (const auto& m : messages) {
    EXPECT_LE(m.size(), kMaxMessage);
    joined += dataOf(m);
  }
  EXPECT_EQ(joined, control);
}

}  // namespace
}  // namespace appsim::session
