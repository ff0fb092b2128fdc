// The "session" section of a stand-in scenario.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace appsim::session {

// One message the stand-in sends on its own.
struct Scripted {
  std::string text;     // the whole message
  bool binary = false;  // sent as a binary message instead of text
};

struct CloseSpec {
  int code = 1000;
  std::string reason;
};

struct CommandSpec {
  std::string program;             // empty: no program runs
  std::vector<std::string> args;   // put before the request's arguments
  std::vector<Scripted> before;    // sent before "ready"
  int readyDelayMs = 0;
  int readyCount = 1;              // 0 with "ready": false
  std::vector<Scripted> after;     // sent right after "ready"
  std::optional<CloseSpec> close;  // with a program: used on a non-zero exit
  bool drop = false;               // drop the connection after "after"
  // Drop the connection once this much of the client's input, or of the program's output,
  // has passed: a break in the middle of a stream.
  std::optional<std::size_t> dropAfterInputBytes, dropAfterOutputBytes;
};

struct Scenario {
  bool compression = true;
  std::map<std::string, CommandSpec> commands;  // "*" serves any other command
  // The command for a text form, or nullptr.
  const CommandSpec* Find(const std::string& command) const;
};

// Throws std::invalid_argument with a message naming the bad member.
Scenario ParseScenario(const nlohmann::json& document);

}  // namespace appsim::session
