// Output options end to end: build/bin/kivo against build/bin/appsim, with a JSON extension
// command that the stand-in runs and the raw API.
#include <gtest/gtest.h>

#include "appsim_process.h"
#include "harness.h"

namespace {

using appsim_test::AppsimProcess;

// The stand-in runs "people" by printing two records.
const char* kScenario = R"({"session": {"commands": {
  "people": {"program": "/bin/sh", "args": ["-c",
    "printf '%s' '[{\"name\":\"Ada\",\"age\":36,\"langs\":[\"en\"]},{\"name\":\"Grace\",\"age\":85,\"langs\":[\"en\",\"cobol\"]}]'"]}
}}})";

// The filter turns each record into one row in the order of the columns: Ada's becomes ["Ada",
// 36], without langs.
const char* kPeople = R"({"use": "people", "short": "Lists people", "isJSON": true,
  "table": {"columns": ["name", "age"], "filter": ".[] | [.name, .age]"}})";

class OutputCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands.Write("people.json", kPeople);
    server = std::make_unique<AppsimProcess>(AppsimProcess::Options{kScenario, commands.path().string(), ""});
  }

  harness::RunResult Kivo(std::vector<std::string> args) {
    return harness::RunKivo(std::move(args), server->Endpoint(), empty);
  }

  harness::TempDir commands;
  harness::TempDir empty;
  std::unique_ptr<AppsimProcess> server;
};

TEST_F(OutputCommandsTest, ApiGetFilterPrintsPlainResults) {
  auto r = Kivo({"api", "get", "/commands", "-f", ".commands[].use"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "people\n");
}

TEST_F(OutputCommandsTest, JSONCommandFormats) {
  // The table's second column starts at offset 8, the longest name (5) plus three blanks. YAML
  // output sorts the keys, while JSON output keeps the program's bytes, with no newline added. A
  // filter's array result prints as [en cobol], not as JSON, and 36 + 85 gives 121.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"people"}, "NAME    AGE\nAda     36\nGrace   85\n"},
      {{"people", "-o", "table"}, "NAME    AGE\nAda     36\nGrace   85\n"},
      {{"people", "-o", "yaml"},
       "- age: 36\n  langs:\n  - en\n  name: Ada\n- age: 85\n  langs:\n  - en\n  - cobol\n  name: Grace\n"},
      {{"people", "-o", "json"},
       R"([{"name":"Ada","age":36,"langs":["en"]},{"name":"Grace","age":85,"langs":["en","cobol"]}])"},
      {{"people", "-f", ".[1].langs"}, "[en cobol]\n"},
      {{"people", "-o", "yaml", "-f", "map(.age) | add"}, "121\n"},  // a filter forces json
  };
  for (const auto& c : cases) {
    auto r = Kivo(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_EQ(r.out, c.out) << shown;
  }
}

// Format names are case-sensitive: "JSON" is unknown although "json" works above. "table" is a
// known format that "people" accepts, so api get refuses it with a different message.
TEST_F(OutputCommandsTest, UnsupportedFormatsFailBeforeTheRun) {
  auto upper = Kivo({"people", "-o", "JSON"});
  EXPECT_EQ(upper.status, 1);
  EXPECT_NE(upper.err.find("Error: unsupported output format"), std::string::npos) << upper.err;
  auto table = Kivo({"api", "get", "/commands", "-o", "table"});
  EXPECT_EQ(table.status, 1);
  EXPECT_NE(table.err.find("Error: table output is not available for this command"), std::string::npos)
      << table.err;
}

// A completion run is a run like any other: it logs as asked and reports its usage (the
// shell scripts keep its error stream off the terminal).
TEST_F(OutputCommandsTest, CompletionRunsLogAndReportUsageLikeAnyRun) {
  auto r = Kivo({"__complete", "--debug", "peo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("people\tLists people\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("level=debug"), std::string::npos) << r.err;
  auto records = server->Telemetry();
  ASSERT_EQ(records.size(), 1u) << records.dump();
  EXPECT_EQ(records[0]["record"]["action"], "__complete");

  // Clears the first run's record, so that the size check below counts the second run alone.
  server->Reset();
  // Without --debug the same kind of run must log nothing at debug level, and its record carries
  // the name of the variant that was called.
  auto quiet = Kivo({"__completeNoDesc", "peo"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("level=debug"), std::string::npos) << quiet.err;
  records = server->Telemetry();
  ASSERT_EQ(records.size(), 1u) << records.dump();
  EXPECT_EQ(records[0]["record"]["action"], "__completeNoDesc");
}

}  // namespace
