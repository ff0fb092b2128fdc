/*
 * Runs small programs through Query::Parse, Run and Next and checks the printed values and the
 * error that ends each run. Most cases are tables fed to RunQuery, which collects a whole run into
 * an Outcome. The last tests step by hand, to leave a run half done and to see an input that fails
 * before the engine starts.
 */
#include "lib/jq/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::jq {
namespace {

struct Outcome {
  std::vector<std::string> values;  // plain value texts
  std::string error;                // empty when the run ended without one
};

// Uses EXPECT and explicit returns, since gtest's ASSERT macros work only in functions that return
// void. A query that does not compile yields an empty Outcome along with the recorded failure.
Outcome RunQuery(const std::string& query, const std::string& input) {
  auto parsed = Query::Parse(query);
  EXPECT_TRUE(parsed.ok()) << query << ": " << errors::Text(parsed.err());
  if (!parsed.ok()) return {};
  auto value = json::Parse(input);
  EXPECT_TRUE(value.ok()) << input;
  // The results step the engine state owned by parsed, which therefore has to stay alive until the
  // loop is done.
  Results results = parsed.value()->Run(value.value());
  Outcome outcome;
  json::Value result;
  errors::Error err;
  // The bound turns a query that yields without end into a test failure instead of a hang.
  for (int i = 0; i < 1000; i++) {
    switch (results.Next(result, err)) {
      // Here continue goes on with the loop, while break in the other cases leaves just the switch
      // and falls through to the check after it.
      case Results::Step::Value: outcome.values.push_back(json::PlainText(result)); continue;
      case Results::Step::Error: outcome.error = err.Message(); break;
      case Results::Step::End: break;
    }
    // Stepping past the end or an error must stay at the end, never touch the engine again.
    EXPECT_EQ(results.Next(result, err), Results::Step::End);
    return outcome;
  }
  ADD_FAILURE() << "too many results";
  return outcome;
}

using Texts = std::vector<std::string>;

// In the document 1e6 is read as a double and tagged as decoded, so .big prints as 1e+06 even
// after being bound to a variable or put into an object. Adding 0 makes a fresh number without the
// tag, which comes back as the integer 1000000. A computed value past 2^53, such as pow(2; 60),
// stays a double.
TEST(Query, ComputedIntegersPrintAsIntegersAndDecodedNumbersAsDoubles) {
  const std::string doc = R"({"name":"a","n":3,"big":1e6,"items":[1,2,3],"f":1.5})";
  struct Case {
    const char* query;
    Texts want;
  } cases[] = {
      {".", {"map[big:1e+06 f:1.5 items:[1 2 3] n:3 name:a]"}},
      {".name", {"a"}},
      {".n", {"3"}},
      {".big", {"1e+06"}},
      {".items | length", {"3"}},
      {"[range(0; 1000000)] | length", {"1000000"}},
      {".big + 0", {"1000000"}},   // arithmetic makes a new number
      {"1000000", {"1000000"}},    // a literal of the query
      {"2.5 * 2", {"5"}},
      {"0.1 + 0.2", {"0.30000000000000004"}},
      {"pow(2; 60)", {"1.152921504606847e+18"}},  // past 2^53: no longer an exact integer
      {".items | sort | .[0]", {"1"}},
      {"[.items[] | . * 1e6] | .[2]", {"3000000"}},
      {".items | map(tostring) | join(\",\")", {"1,2,3"}},
      {"{m: .big} | .m", {"1e+06"}},
      {".big as $x | [$x] | .[0]", {"1e+06"}},
      {"[.[] | numbers] | max", {"1e+06"}},
      {".items | index(2)", {"1"}},
      {".missing", {"<nil>"}},
      {".items[]", {"1", "2", "3"}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    Outcome got = RunQuery(c.query, doc);
    EXPECT_EQ(got.values, c.want) << c.query;
    EXPECT_EQ(got.error, "") << c.query;
  }
}

TEST(Query, ParseFailuresCarryTheEngineMessageOnly) {
  struct Case {
    const char* query;
    const char* contains;
  } cases[] = {
      {".a | (", "syntax error, unexpected $end"},
      {"$x", "$x is not defined"},
      {"nosuchfunction(1)", "nosuchfunction/1 is not defined"},
      {"{", "syntax error"},
  };
  for (const auto& c : cases) {
    auto parsed = Query::Parse(c.query);
    ASSERT_FALSE(parsed.ok()) << c.query;
    const std::string& message = parsed.err().Message();
    EXPECT_NE(message.find(c.contains), std::string::npos) << message;
    // Neither the engine's prefix nor its closing count of errors may reach the user.
    EXPECT_EQ(message.find("jq: error: "), std::string::npos) << message;
    EXPECT_EQ(message.find("compile error"), std::string::npos) << message;
  }
  // The explicit length keeps all five bytes. As a plain C string this would end after ".a", which
  // is a valid query.
  EXPECT_FALSE(Query::Parse(std::string(".a\0.b", 5)).ok());
}

// Values delivered before an error are kept, and nothing after it is evaluated: the first case
// gives 1 and 2, then "boom", and does not reach 4. The halt cases cover a trailing newline that
// is dropped, an object printed as JSON, a null message replaced by the exit status, and status 0,
// which is no error. The last case builds a value nested 20000 deep, which fails when it is
// converted back.
TEST(Query, ErrorsEndTheResultsAfterWhatCameBefore) {
  struct Case {
    const char* query;
    const char* input;
    Texts values;
    const char* error;
  } cases[] = {
      {".[] | if . == 3 then error(\"boom\") else . end", "[1,2,3,4]", {"1", "2"}, "boom"},
      {".[] | . + \"x\"", "[\"a\",1]", {"ax"}, "number (1) and string (\"x\") cannot be added"},
      {"error({\"a\":1})", "null", {}, "{\"a\":1} (not a string)"},
      {"1, error(null), 2", "null", {"1", "2"}, ""},  // the engine takes it for empty
      {"1, halt, 2", "null", {"1"}, ""},
      {"\"bye\\n\" | halt_error", "null", {}, "bye"},
      {"{\"a\":1} | halt_error(2)", "null", {}, "{\"a\":1}"},
      {"null | halt_error(3)", "null", {}, "jq halted with exit status 3"},
      {"\"fine\" | halt_error(0)", "null", {}, ""},
      {"reduce range(20000) as $i (0; [.])", "null", {}, "value nested too deeply"},
  };
  for (const auto& c : cases) {
    Outcome got = RunQuery(c.query, c.input);
    EXPECT_EQ(got.values, c.values) << c.query;
    EXPECT_EQ(got.error, c.error) << c.query;
  }
}

TEST(Query, RunsAgainOnNewInputIncludingAfterAnAbandonedRun) {
  auto parsed = Query::Parse(".[] | . * 2");
  ASSERT_TRUE(parsed.ok());
  Query& query = *parsed.value();
  json::Value v;
  errors::Error err;
  {
    // One value is taken and the run is left with two more to give.
    Results first = query.Run(json::Value::array({1, 2, 3}));
    ASSERT_EQ(first.Next(v, err), Results::Step::Value);
    EXPECT_EQ(json::PlainText(v), "2");
  }
  Results second = query.Run(json::Value::array({10, 20}));
  Texts got;
  while (second.Next(v, err) == Results::Step::Value) got.push_back(json::PlainText(v));
  // A run that went on from the old input would give 4 and 6 here.
  EXPECT_EQ(got, (Texts{"20", "40"}));
}

TEST(Query, InputTooDeepIsReportedAsTheRunsError) {
  auto parsed = Query::Parse(".");
  ASSERT_TRUE(parsed.ok());
  json::Value deep = json::Value::array();
  // Each round wraps the array once more, so the innermost one lies kMaxDepth + 5 levels down.
  for (int i = 0; i < kMaxDepth + 5; i++) deep = json::Value::array({std::move(deep)});
  Results results = parsed.value()->Run(deep);
  json::Value v;
  errors::Error err;
  // Run cannot report the failed conversion itself, so the first Next does, and the one after it
  // finds the end.
  ASSERT_EQ(results.Next(v, err), Results::Step::Error);
  EXPECT_TRUE(errors::Is(err, ErrTooDeep));
  EXPECT_EQ(results.Next(v, err), Results::Step::End);
}

}  // namespace
}  // namespace kivo::jq
