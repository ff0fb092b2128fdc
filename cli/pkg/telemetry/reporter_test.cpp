/*
 * Checks the telemetry helpers and the reporter against fixed expectations. The helper cases call
 * plain functions, while the reporter cases run Start, then End, and read the payload to see which
 * metadata keys were recorded. What separates those cases is the kind of stream given to Start: in
 * memory, a pipe or a pseudo-terminal. The last case uses the process-wide instance, so it ends
 * with Reset to leave nothing behind for later tests.
 */
#include "pkg/telemetry/reporter.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pkg/telemetry/duration.h"

namespace kivo::telemetry {
namespace {

using std::chrono::nanoseconds;

// Below a second the text uses one unit with trailing zeros dropped, so 153254700 ns is
// 153.2547ms. From a minute up the smaller units stay even when zero, so 3600 s is 1h0m0s.
TEST(DurationTextTest, UnitsAndFractions) {
  struct Case {
    long long ns;
    std::string want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1\u00b5s"},
      {1500, "1.5\u00b5s"},
      {153254700, "153.2547ms"},
      {1000000, "1ms"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {2500000000, "2.5s"},
      {90000000000, "1m30s"},
      {3600000000000, "1h0m0s"},
      {3723000000001, "1h2m3.000000001s"},
      {-1500, "-1.5\u00b5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(nanoseconds(c.ns)), c.want) << c.ns;
}

TEST(FormatPayloadTest, FieldNamesAndSortedMap) {
  // The entries go in as b, a and must come out ordered by key.
  EXPECT_EQ(FormatPayload({"api get", {{"b", "2"}, {"a", "1"}}}), "{Action:api get Metadata:map[a:1 b:2]}");
  EXPECT_EQ(FormatPayload({}), "{Action: Metadata:map[]}");
}

TEST(IsPreReleaseTest, HyphenMarksAPreRelease) {
  EXPECT_FALSE(isPreRelease("v0.13.0"));
  EXPECT_TRUE(isPreRelease("v0.14.0-rc.1"));
}

TEST(IsWSLTest, FollowsProcVersion) {
  std::ifstream in("/proc/version");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The expectation is computed from the same file, so the test holds on WSL and on an ordinary
  // kernel alike.
  EXPECT_EQ(isWSL(), text.find("Microsoft") != std::string::npos);
}

TEST(ReporterTest, InMemoryStreamsGiveNoTerminalFacts) {
  Reporter r;
  io::StringReader in("");
  io::StringWriter out;
  r.Start(in, out);
  r.SetAction("api get");
  r.SetMetadata("pluginCount", "2");
  r.End(false);
  Payload p = r.payload();
  EXPECT_EQ(p.Action, "api get");
  EXPECT_EQ(p.Metadata["os"], "linux");
  EXPECT_EQ(p.Metadata["arch"], "amd64");
  EXPECT_EQ(p.Metadata["version"], "v0.13.0");
  EXPECT_EQ(p.Metadata["commit"], "dfd127a");
  EXPECT_EQ(p.Metadata["isPre"], "false");
  EXPECT_EQ(p.Metadata["wsl"], isWSL() ? "true" : "false");
  EXPECT_EQ(p.Metadata["success"], "false");
  EXPECT_EQ(p.Metadata["pluginCount"], "2");
  // Durations vary from run to run, so only their presence is checked.
  EXPECT_TRUE(p.Metadata.count("msSetupDuration"));
  EXPECT_TRUE(p.Metadata.count("msDuration"));
  // Indexing with [] would insert a missing key, so absence is tested with count, on keys not
  // indexed above.
  for (const char* key : {"inputTTY", "outputTTY", "cols", "rows"}) EXPECT_FALSE(p.Metadata.count(key)) << key;
}

TEST(ReporterTest, PipesAreNotTerminals) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  io::FdReader in(fds[0]);
  io::FdWriter out(fds[1]);
  Reporter r;
  r.Start(in, out);
  r.End(true);
  Payload p = r.payload();
  // A pipe has a descriptor to examine, so the answer is recorded as "false" rather than left out.
  EXPECT_EQ(p.Metadata["inputTTY"], "false");
  EXPECT_EQ(p.Metadata["outputTTY"], "false");
  EXPECT_FALSE(p.Metadata.count("cols"));
  EXPECT_FALSE(p.Metadata.count("rows"));
  EXPECT_EQ(p.Metadata["success"], "true");
  EXPECT_EQ(p.Action, "");
  close(fds[0]);
  close(fds[1]);
}

TEST(ReporterTest, TerminalOutputGivesItsSize) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 132;
  size.ws_row = 43;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  io::FdReader in(slave);
  io::FdWriter out(slave);
  Reporter r;
  r.Start(in, out);
  r.End(true);
  Payload p = r.payload();
  EXPECT_EQ(p.Metadata["inputTTY"], "true");
  EXPECT_EQ(p.Metadata["outputTTY"], "true");
  EXPECT_EQ(p.Metadata["cols"], "132");
  EXPECT_EQ(p.Metadata["rows"], "43");
  close(master);
  close(slave);
}

TEST(ReporterTest, ProcessWideReporterStartsFreshAfterReset) {
  io::StringReader in("");
  io::StringWriter out;
  Reporter& first = Get();
  EXPECT_EQ(&first, &Get());
  first.Start(in, out);
  first.SetAction("version");
  first.End(true);
  Reset();
  // Fetched again instead of reusing first, so the check does not depend on whether Reset keeps
  // the same object.
  Reporter& second = Get();
  EXPECT_EQ(second.payload().Action, "");
  EXPECT_TRUE(second.payload().Metadata.empty());
  Reset();
}

}  // namespace
}  // namespace kivo::telemetry
