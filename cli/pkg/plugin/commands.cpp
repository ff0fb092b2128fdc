#include "pkg/plugin/commands.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "pkg/api/client.h"
#include "pkg/plugin/flag/fields.h"

namespace kivo::plugin {

namespace {

// Reads the whole JSON body as text: the descriptor decoder needs the number literals as
// written (a bound of 1.0 is not an integer), which a decoded value no longer shows.
api::ResponseHandler jsonBody(std::string& body) {
  return [&body](api::Response& resp) -> errors::Error {
    std::string type = resp.header.Get("Content-Type");
    if (type.rfind("application/json", 0) != 0) return errors::WithText(api::ErrUnsupportedContentType, type);
    auto all = io::ReadAll(resp.Body());
    if (!all.ok()) return errors::Wrap("decode response", all.err());
    body = std::move(all).value();
    return {};
  };
}

// The body is {"commands": [descriptor, ...]}; other keys are ignored.
errors::Result<Commands> decodePluginResponse(const std::string& body) {
  auto doc = flag::ParseDocument(body);
  if (!doc.ok()) return errors::Wrap("decode response", doc.err());
  // The elements are decoded where they lie in the parsed body, in the order met.
  std::vector<const flag::Document*> elements;
  flag::ObjectFields response("pluginResponse");
  response.Custom("commands", [&elements](const flag::Document& v) -> errors::Error {
    if (!v.is_array()) return flag::ObjectFields::WrongType(v, "commands", "[]plugin.Command");
    for (const auto& e : v) elements.push_back(&e);
    return {};
  });
  if (auto e = response.DecodeLenient(doc.value())) return errors::Wrap("decode response", e);
  Commands commands;
  commands.reserve(elements.size());
  for (const flag::Document* element : elements) {
    auto command = std::make_shared<Command>();
    if (auto e = command->DecodeParsed(*element)) return errors::Wrap("decode response", e);
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace

errors::Result<Commands> CommandsFromAPI() {
  std::string body;
  if (auto e = api::Do("GET", "http://api/commands", nullptr, jsonBody(body))) {
    return errors::Wrap("get commands from api", e);
  }
  auto commands = decodePluginResponse(body);
  if (!commands.ok()) return errors::Wrap("get commands from api", commands.err());
  return commands;
}

// The text forms are made once each rather than at every comparison. Sorting the keys with
// the same comparisons leaves equal ones in the order sorting the descriptors would.
void Sort(Commands& commands) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) keys.emplace_back(commands[i]->sortKey(), i);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Commands sorted;
  sorted.reserve(commands.size());
  for (const auto& key : keys) sorted.push_back(std::move(commands[key.second]));
  commands = std::move(sorted);
}

}  // namespace kivo::plugin
