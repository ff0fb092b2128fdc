#include "pkg/plugin/commands.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "pkg/api/client.h"
#include "pkg/plugin/flag/fields.h"

namespace kivo::plugin {

namespace {

// The body is {"commands": [descriptor, ...]}; other keys are ignored.
errors::Result<Commands> decodePluginResponse(flag::Document& body) {
  // The elements are decoded where they lie in the parsed body, in the order met.
  std::vector<const flag::Document*> elements;
  flag::ObjectFields response("pluginResponse");
  response.Custom("commands", [&elements](const flag::Document& v) -> errors::Error {
    if (!v.is_array()) return flag::ObjectFields::WrongType(v, "commands", "[]plugin.Command");
    for (const auto& e : v) elements.push_back(&e);
    return {};
  });
  if (auto e = response.DecodeLenient(body)) return errors::Wrap("decode response", e);
  Commands commands;
  commands.reserve(elements.size());
  for (const flag::Document* element : elements) {
    auto command = std::make_shared<Command>();
    // The decoder only reads; the elements are in body, which is ours to take apart.
    if (auto e = command->DecodeParsed(std::move(*const_cast<flag::Document*>(element)))) {
      return errors::Wrap("decode response", e);
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace

errors::Result<Commands> CommandsFromAPI(std::function<void()> whileAnswering) {
  // The list is read as the first JSON value of the body, integer literals told apart (a
  // bound of 1.0 is not an integer).
  flag::Document body;
  if (auto e = api::DoRequestJSON("GET", "http://api/commands", body, nullptr, std::move(whileAnswering))) {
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
