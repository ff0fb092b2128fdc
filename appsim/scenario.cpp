#include "appsim/scenario.h"

#include <fstream>
#include <set>

namespace appsim {
namespace {

template <class T>
bool Take(const nlohmann::json& object, const char* key, T& out, std::string& error) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  try {
    out = it->get<T>();
    return true;
  } catch (const std::exception&) {
    error = std::string("route key \"") + key + "\" has the wrong type";
    return false;
  }
}

bool ParseRoute(const nlohmann::json& object, Route& route, std::string& error) {
  static const std::set<std::string> known = {"method", "path", "prefix", "status", "contentType", "headers",
                                              "body", "json", "gzip", "delayMs", "redirect", "endless",
                                              "intervalMs", "hang", "raw", "close"};
  if (!object.is_object()) {
    error = "a route must be an object";
    return false;
  }
  for (const auto& [key, value] : object.items()) {
    if (!known.count(key)) {
      error = "unknown route key \"" + key + "\"";
      return false;
    }
  }
  bool redirectGiven = object.contains("redirect");
  bool ok = Take(object, "method", route.method, error) && Take(object, "path", route.path, error) &&
            Take(object, "prefix", route.prefix, error) && Take(object, "status", route.status, error) &&
            Take(object, "body", route.body, error) && Take(object, "gzip", route.gzip, error) &&
            Take(object, "delayMs", route.delayMs, error) && Take(object, "redirect", route.redirect, error) &&
            Take(object, "endless", route.endless, error) && Take(object, "intervalMs", route.intervalMs, error) &&
            Take(object, "hang", route.hang, error) && Take(object, "close", route.close, error);
  if (!ok) return false;
  std::string text;
  if (object.contains("contentType")) {
    if (!Take(object, "contentType", text, error)) return false;
    route.contentType = text;
  }
  if (object.contains("raw")) {
    if (!Take(object, "raw", text, error)) return false;
    route.raw = text;
  }
  if (auto it = object.find("json"); it != object.end()) {
    route.body = it->dump();
    if (!route.contentType) route.contentType = "application/json";
  }
  if (auto it = object.find("headers"); it != object.end()) {
    if (!it->is_object()) {
      error = "route key \"headers\" must be an object";
      return false;
    }
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) {
        error = "header \"" + name + "\" must be text";
        return false;
      }
      route.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (redirectGiven && !object.contains("status")) route.status = 302;
  if (route.path.empty() && route.prefix.empty()) {
    error = "a route needs \"path\" or \"prefix\"";
    return false;
  }
  if (route.status < 100 || route.status > 999) {
    error = "route status must lie between 100 and 999";
    return false;
  }
  if (route.intervalMs < 1) route.intervalMs = 1;
  return true;
}

}  // namespace

bool Route::Matches(const std::string& requestMethod, const std::string& requestPath) const {
  if (!method.empty() && method != requestMethod) return false;
  if (!path.empty()) return path == requestPath;
  return requestPath.rfind(prefix, 0) == 0;
}

const Route* Scenario::Find(const std::string& method, const std::string& path) const {
  for (const auto& r : routes) {
    if (r.Matches(method, path)) return &r;
  }
  return nullptr;
}

bool ParseScenario(const nlohmann::json& document, Scenario& scenario, std::string& error) {
  if (!document.is_object()) {
    error = "a scenario must be a JSON object";
    return false;
  }
  scenario.document = document;
  scenario.routes.clear();
  if (auto it = document.find("routes"); it != document.end()) {
    if (!it->is_array()) {
      error = "\"routes\" must be a list";
      return false;
    }
    for (std::size_t i = 0; i < it->size(); ++i) {
      Route route;
      if (!ParseRoute((*it)[i], route, error)) {
        error = "route " + std::to_string(i + 1) + ": " + error;
        return false;
      }
      scenario.routes.push_back(std::move(route));
    }
  }
  return true;
}

bool LoadScenario(const std::string& path, Scenario& scenario, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open scenario " + path;
    return false;
  }
  try {
    nlohmann::json document = nlohmann::json::parse(in);
    if (!ParseScenario(document, scenario, error)) {
      error = path + ": " + error;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return false;
  }
}

}  // namespace appsim
