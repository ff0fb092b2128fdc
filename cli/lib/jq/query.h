// Parsed jq queries and stepping through their results.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/jq/value.h"
#include "lib/json/json.h"

namespace kivo::jq {

class Results;

// One compiled query. Not for concurrent use: a query runs once at a time, and starting a
// new run ends the previous one.
class Query {
 public:
  // Compiles text. The error carries the engine's message (without its "jq: error: "
  // prefix and without the count of compile errors that follows it).
  static errors::Result<std::unique_ptr<Query>> Parse(std::string_view text);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Runs the query on one input value; no time limit.
  Results Run(const json::Value& input);
  Results Run(Jv input);

 private:
  Query() = default;
  static void OnMessage(void* self, jv message);

  jq_state* state_ = nullptr;
  std::vector<std::string> messages_;
};

// The results of one run, in order. Each is a value or an error; the first error ends the
// run (the engine must not be stepped past an error). A halt ends the results; halt_error
// with a non-zero status gives an error with its message.
class Results {
 public:
  enum class Step { Value, Error, End };

  Step Next(json::Value& value, errors::Error& err);

 private:
  friend class Query;
  Results(jq_state* state, errors::Error startError)
      : state_(state), pending_(std::move(startError)) {}

  jq_state* state_;
  errors::Error pending_;
  bool done_ = false;
};

}  // namespace kivo::jq
