// Scenario files: how the stand-in answers paths beyond its built-in ones, including the
// ways it can misbehave on purpose.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace appsim {

struct Route {
  std::string method;  // empty: any method
  std::string path;    // exact path (query ignored)
  std::string prefix;  // or every path that begins with this
  int status = 200;
  std::optional<std::string> contentType;  // absent: chosen from the body; "": none sent
  std::map<std::string, std::string> headers;
  std::string body;
  bool gzip = false;
  int delayMs = 0;
  std::string redirect;  // Location; the status defaults to 302
  bool endless = false;  // the body is sent again every intervalMs and never ends
  int intervalMs = 1000;
  bool hang = false;     // the request is never answered
  std::optional<std::string> raw;  // written as it is, then the connection closes
  bool close = false;    // the connection closes after the answer

  bool Matches(const std::string& requestMethod, const std::string& requestPath) const;
};

struct Scenario {
  std::vector<Route> routes;
  nlohmann::json document = nlohmann::json::object();  // the whole file

  const Route* Find(const std::string& method, const std::string& path) const;
};

// Reads a scenario file; throws std::exception with a reason (without the path) when it
// cannot be read or a route is wrong.
Scenario LoadScenario(const std::string& path);

}  // namespace appsim
