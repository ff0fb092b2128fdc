/*
 * Tests the exact line text through FormatLine with a fixed time, and the level filter through
 * Log, where the time varies and only the level is picked out of each line. The logger's level and
 * writer are process-wide, so the second test has to set them back.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kivo::log {
namespace {

TEST(Log, LineFormQuotesOnlyWhenNeeded) {
  struct Case {
    Level level;
    std::string message, line;
  } cases[] = {
      {Level::Debug, "running plugin hello",
       R"(time="2026-12-21T08:14:16Z" level=debug msg="running plugin hello")"},
      {Level::Warn, "skipped", R"(time="2026-12-21T08:14:16Z" level=warning msg=skipped)"},
      {Level::Error, "say \"hi\" \\ bye",
       R"(time="2026-12-21T08:14:16Z" level=error msg="say \"hi\" \\ bye")"},
      {Level::Trace, "a\nb", R"(time="2026-12-21T08:14:16Z" level=trace msg="a\nb")"},
      {Level::Info, "", R"(time="2026-12-21T08:14:16Z" level=info msg="")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLine("2026-12-21T08:14:16Z", c.level, c.message), c.line);
  }
}

TEST(Log, LevelGatesMessages) {
  io::StringWriter out;
  SetOutput(&out);
  SetLevel(Level::Info);
  Debug("hidden");
  Info("shown");
  Error("also shown");
  EXPECT_FALSE(Enabled(Level::Debug));
  SetLevel(Level::Trace);
  EXPECT_TRUE(Enabled(Level::Trace));
  Trace("deep");
  // Detaches the logger before out, a local, is destroyed.
  SetOutput(nullptr);
  SetLevel(Level::Info);

  std::istringstream text(out.str());
  std::vector<std::string> levels;
  for (std::string line; std::getline(text, line);) {
    ASSERT_TRUE(line.starts_with("time=\"")) << line;
    auto at = line.find("\" level=");
    ASSERT_NE(at, std::string::npos) << line;
    // The matched text is 8 characters long, so the level starts at at + 8 and runs to the next
    // space.
    levels.push_back(line.substr(at + 8, line.find(' ', at + 8) - (at + 8)));
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"info", "error", "trace"}));
}

}  // namespace
}  // namespace kivo::log
