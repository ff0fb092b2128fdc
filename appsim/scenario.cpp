/*
 * Turns a JSON scenario file into routes and finds the route that answers a request. LoadScenario
 * parses the file, passes each entry of "routes" to ParseRoute and gives up at the first fault,
 * adding the entry's position to the reason. The routes keep their order in the file, and Find
 * returns the first that matches, so a narrow route has to stand before a broader one.
 */
#include "appsim/scenario.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace appsim {
namespace {

using nlohmann::json;
using Invalid = std::invalid_argument;

// Reads a route member into its field; nlohmann's type errors say when it is of the wrong kind.
template <class T>
std::function<void(const json&)> Into(T& field) {
  // Holds a reference to the field, so it may be called only while that field lives.
  return [&field](const json& value) { value.get_to(field); };
}

std::function<void(const json&)> Into(std::optional<std::string>& field) {
  return [&field](const json& value) { field = value.get<std::string>(); };
}

Route ParseRoute(const json& object) {
  if (!object.is_object()) throw Invalid("a route must be an object");
  Route route;
  std::optional<std::string> jsonBody;
  const std::map<std::string, std::function<void(const json&)>> members = {
      {"method", Into(route.method)},
      {"path", Into(route.path)},
      {"prefix", Into(route.prefix)},
      {"status", Into(route.status)},
      {"contentType", Into(route.contentType)},
      {"headers", Into(route.headers)},
      {"body", Into(route.body)},
      {"json", [&jsonBody](const json& value) { jsonBody = value.dump(); }},
      {"gzip", Into(route.gzip)},
      {"delayMs", Into(route.delayMs)},
      {"redirect", Into(route.redirect)},
      {"endless", Into(route.endless)},
      {"intervalMs", Into(route.intervalMs)},
      {"hang", Into(route.hang)},
      {"raw", Into(route.raw)},
      {"close", Into(route.close)},
  };
  for (const auto& [key, value] : object.items()) {
    auto member = members.find(key);
    // Refused so that a misspelt key shows at once.
    if (member == members.end()) throw Invalid("unknown route key \"" + key + "\"");
    try {
      member->second(value);
    } catch (const json::exception&) {
      throw Invalid("route key \"" + key + "\" has the wrong type");
    }
  }
  // Applied after the loop so that "json" wins over "body" whatever the order of the keys; a
  // contentType given in the route, even an empty one, is kept.
  if (jsonBody) {
    route.body = *jsonBody;
    if (!route.contentType) route.contentType = "application/json";
  }
  // Looks for the key, not the value, so that a redirect with an explicit status of 200 keeps it.
  if (object.contains("redirect") && !object.contains("status")) route.status = 302;
  if (route.path.empty() && route.prefix.empty()) throw Invalid("a route needs \"path\" or \"prefix\"");
  if (route.status < 100 || route.status > 999) throw Invalid("route status must lie between 100 and 999");
  route.intervalMs = std::max(route.intervalMs, 1);
  return route;
}

}  // namespace

bool Route::Matches(const std::string& requestMethod, const std::string& requestPath) const {
  if (!method.empty() && method != requestMethod) return false;
  // An exact path makes the prefix count for nothing, even when both are set.
  if (!path.empty()) return path == requestPath;
  return requestPath.starts_with(prefix);
}

const Route* Scenario::Find(const std::string& method, const std::string& path) const {
  for (const auto& r : routes) {
    // The pointer leads into routes and is good only until that vector changes.
    if (r.Matches(method, path)) return &r;
  }
  return nullptr;
}

Scenario LoadScenario(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot be opened");
  Scenario scenario;
  scenario.document = json::parse(in);
  if (!scenario.document.is_object()) throw Invalid("a scenario must be a JSON object");
  const json routes = scenario.document.value("routes", json::array());
  if (!routes.is_array()) throw Invalid("\"routes\" must be a list");
  for (std::size_t i = 0; i < routes.size(); ++i) {
    try {
      scenario.routes.push_back(ParseRoute(routes[i]));
    } catch (const Invalid& e) {
      // Counted from 1: a fault in routes[0] is reported as "route 1: ...".
      throw Invalid("route " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  return scenario;
}

}  // namespace appsim
