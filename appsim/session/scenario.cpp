/*
 * Turns the "session" member of a scenario document into a Scenario and looks up commands in it.
 * Parsing goes down from the section to each command and its message lists, passing along a path
 * such as session.commands["x"].after[0], which bad() puts into its error. Scripted messages are
 * serialized here already, so the rest of the program gets finished text.
 */
#include "appsim/session/scenario.h"

#include <stdexcept>

namespace appsim::session {

namespace {

using nlohmann::json;

[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw std::invalid_argument("session scenario: " + where + ": " + what);
}

Scripted parseScripted(const json& item, const std::string& where) {
  if (!item.is_object()) bad(where, "a message must be an object");
  Scripted out;
  out.binary = item.value("binary", false);
  // "raw" goes out as given, even if it is not JSON; the message's other members except "binary"
  // are then disregarded.
  if (item.contains("raw")) {
    if (!item["raw"].is_string()) bad(where, "\"raw\" must be a string");
    out.text = item["raw"].get<std::string>();
    return out;
  }
  json message = item;
  // "binary" only chooses the kind of message and must not appear in its text.
  message.erase("binary");
  if (message.contains("repeat")) {
    // The integer check comes first because get would also convert a fraction. A count of 0 is
    // allowed and gives empty data.
    if (!message["repeat"].is_number_integer() || message["repeat"].get<long long>() < 0 ||
        !message.contains("data") ||
        !message["data"].is_string()) {
      bad(where, "\"repeat\" needs a count and a string \"data\"");
    }
    const auto count = message["repeat"].get<std::size_t>();
    const auto unit = message["data"].get<std::string>();
    std::string data;
    data.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) data += unit;
    message["data"] = data;
    message.erase("repeat");
  }
  // Written with "type" first, the way the application writes its envelopes.
  nlohmann::ordered_json ordered = nlohmann::ordered_json::object();
  for (const char* key : {"type", "data"}) {
    if (message.contains(key)) ordered[key] = message[key];
  }
  // Assigning a key that is already there keeps its place, so "type" and "data" stay in front and
  // the remaining members follow in sorted order.
  for (const auto& [key, value] : message.items()) ordered[key] = value;
  out.text = ordered.dump(-1, ' ', false, json::error_handler_t::replace);
  return out;
}

std::vector<Scripted> parseList(const json& spec, const char* key, const std::string& where) {
  std::vector<Scripted> out;
  if (!spec.contains(key)) return out;
  if (!spec[key].is_array()) bad(where + "." + key, "must be a list");
  for (std::size_t i = 0; i < spec[key].size(); ++i) {
    out.push_back(parseScripted(spec[key][i], where + "." + key + "[" + std::to_string(i) + "]"));
  }
  return out;
}

CommandSpec parseCommand(const json& spec, const std::string& where) {
  if (!spec.is_object()) bad(where, "must be an object");
  CommandSpec c;
  c.program = spec.value("program", "");
  if (spec.contains("args")) c.args = spec["args"].get<std::vector<std::string>>();
  c.before = parseList(spec, "before", where);
  c.readyDelayMs = spec.value("readyDelayMs", 0);
  // "ready": false wins over any "readyCount".
  c.readyCount = spec.value("ready", true) ? spec.value("readyCount", 1) : 0;
  c.after = parseList(spec, "after", where);
  if (spec.contains("close")) {
    const json& cl = spec["close"];
    if (!cl.is_object() || !cl.contains("code") || !cl["code"].is_number_integer()) {
      bad(where + ".close", "needs an integer \"code\"");
    }
    c.close = CloseSpec{cl["code"].get<int>(), cl.value("reason", "")};
  }
  c.drop = spec.value("drop", false);
  // Both limits share one check. An absent key leaves its optional empty, which differs from a
  // limit of 0.
  for (auto [key, target] : {std::pair{"dropAfterInputBytes", &c.dropAfterInputBytes},
                             std::pair{"dropAfterOutputBytes", &c.dropAfterOutputBytes}}) {
    if (!spec.contains(key)) continue;
    if (!spec[key].is_number_integer() || spec[key].get<long long>() < 0) {
      bad(where + "." + key, "must be a count of bytes");
    }
    *target = spec[key].get<std::size_t>();
  }
  return c;
}

Scenario parseSection(const json& document) {
  Scenario s;
  // Without a section the defaults stand: no commands, so Find returns nullptr for every name.
  if (!document.is_object() || !document.contains("session")) return s;
  const json& section = document["session"];
  if (!section.is_object()) bad("session", "must be an object");
  s.compression = section.value("compression", true);
  if (section.contains("commands")) {
    if (!section["commands"].is_object()) bad("session.commands", "must be an object");
    for (const auto& [name, spec] : section["commands"].items()) {
      s.commands[name] = parseCommand(spec, "session.commands[\"" + name + "\"]");
    }
  }
  return s;
}

}  // namespace

// An exact name comes before "*". The pointer leads into the map and is good only as long as this
// Scenario and its entry.
const CommandSpec* Scenario::Find(const std::string& command) const {
  auto it = commands.find(command);
  if (it == commands.end()) it = commands.find("*");
  return it == commands.end() ? nullptr : &it->second;
}

Scenario ParseScenario(const json& document) {
  // value() and get() throw nlohmann's own exceptions on a wrong type; they are turned into the
  // std::invalid_argument that callers are promised. What bad() throws passes through unchanged.
  try {
    return parseSection(document);
  } catch (const json::exception& e) {
    bad("session", e.what());
  }
}

}  // namespace appsim::session
