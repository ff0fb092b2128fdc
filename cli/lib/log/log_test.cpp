#include "log.h"

#include <gtest/gtest.h>

#include <regex>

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
  SetOutput(nullptr);
  SetLevel(Level::Info);

  std::string text = out.str();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  std::regex line(R"(time="[0-9T:+\-Z]+" level=(info|error|trace) msg=[^\n]+\n)");
  std::string rest = text;
  int lines = 0;
  for (std::smatch m; std::regex_search(rest, m, line); rest = m.suffix()) ++lines;
  EXPECT_EQ(lines, 3);
}

}  // namespace
}  // namespace kivo::log
