#include "pkg/plugin/commands.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>

#include "pkg/api/client.h"
#include "pkg/plugin/flag/fields.h"
#include "pkg/plugin/parallel.h"

namespace kivo::plugin {

namespace {

// Reads the whole JSON body as text: the descriptor decoder needs the number literals as
// written (a bound of 1.0 is not an integer), which a decoded value no longer shows.
api::ResponseHandler jsonBody(std::string& body) {
  return [&body](api::Response& resp) -> errors::Error {
    std::string type = resp.header.Get("Content-Type");
    if (type.rfind("application/json", 0) != 0) return errors::WithText(api::ErrUnsupportedContentType, type);
    auto all = io::ReadAll(resp.Body(), io::kMaxInMemory);
    if (!all.ok()) return errors::Wrap("decode response", all.err());
    body = std::move(all).value();
    return {};
  };
}

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The texts of the elements of a body that is exactly {"commands": [...]} with blanks
// between the parts; nothing for any other body. The elements are only delimited here, not
// checked: each must still read as a document of its own.
std::optional<std::vector<std::string_view>> listElements(std::string_view body) {
  std::size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < body.size() && isBlank(body[at])) ++at;
  };
  const auto expect = [&](std::string_view part) {
    skipBlanks();
    if (body.substr(at, part.size()) != part) return false;
    at += part.size();
    return true;
  };
  if (!expect("{") || !expect("\"commands\"") || !expect(":") || !expect("[")) return std::nullopt;
  std::vector<std::string_view> elements;
  skipBlanks();
  if (at < body.size() && body[at] == ']') {
    ++at;
  } else {
    for (;;) {
      skipBlanks();
      const std::size_t start = at;
      int depth = 0;
      flag::StructureScanner scanner;
      for (; at < body.size(); ++at) {
        const char c = body[at];
        if (!scanner.Outside(c)) continue;
        if (c == '{' || c == '[') {
          // Deeper than the whole body may nest: the full reader says so.
          if (++depth > flag::kMaxDepth - 2) return std::nullopt;
        } else if (c == '}' || c == ']') {
          if (depth == 0) break;
          --depth;
        } else if (c == ',' && depth == 0) {
          break;
        }
      }
      if (at == body.size()) return std::nullopt;
      elements.push_back(body.substr(start, at - start));
      if (body[at++] == ']') break;
    }
  }
  if (!expect("}")) return std::nullopt;
  skipBlanks();
  if (at != body.size()) return std::nullopt;
  return elements;
}

// The descriptors decoded side by side, or the first failure in list order.
errors::Result<Commands> inListOrder(Commands commands, const std::vector<errors::Error>& failures) {
  for (const errors::Error& failure : failures) {
    if (failure) return errors::Wrap("decode response", failure);
  }
  return commands;
}

// Every element read and decoded side by side, when the body is the plain list and each
// element reads on its own: the outcome of reading the body whole, found sooner. The body
// is kept, so that each descriptor's document can be read again from its element.
std::optional<errors::Result<Commands>> decodeListElements(const std::shared_ptr<const std::string>& body) {
  auto elements = listElements(*body);
  if (!elements) return std::nullopt;
  Commands commands(elements->size());
  std::vector<errors::Error> failures(elements->size());
  std::atomic<bool> unreadable{false};
  ForEachIndex(elements->size(), [&](std::size_t i) {
    auto doc = flag::ParseDocument((*elements)[i]);
    if (!doc.ok()) {
      unreadable = true;
      return;
    }
    auto command = std::make_shared<Command>();
    const std::string_view element = (*elements)[i];
    failures[i] = command->DecodeParsed(std::move(doc).value(),
                                        [body, element] { return flag::ParseDocument(element).value(); });
    commands[i] = std::move(command);
  });
  if (unreadable) return std::nullopt;
  return inListOrder(std::move(commands), failures);
}

// The body is {"commands": [descriptor, ...]}; other keys are ignored.
errors::Result<Commands> decodePluginResponse(const std::shared_ptr<const std::string>& body) {
  if (auto decoded = decodeListElements(body)) return std::move(*decoded);
  auto doc = flag::ParseDocument(*body);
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
  // Decoded side by side; the first failure in list order is the one reported.
  Commands commands(elements.size());
  std::vector<errors::Error> failures(elements.size());
  ForEachIndex(elements.size(), [&](std::size_t i) {
    auto command = std::make_shared<Command>();
    failures[i] = command->DecodeParsed(*elements[i]);
    commands[i] = std::move(command);
  });
  return inListOrder(std::move(commands), failures);
}

}  // namespace

errors::Result<Commands> CommandsFromAPI() {
  auto body = std::make_shared<std::string>();
  if (auto e = api::Do("GET", "http://api/commands", nullptr, jsonBody(*body))) {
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
  for (std::size_t i = 0; i < commands.size(); ++i) keys.emplace_back(commands[i]->String(), i);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Commands sorted;
  sorted.reserve(commands.size());
  for (const auto& key : keys) sorted.push_back(std::move(commands[key.second]));
  commands = std::move(sorted);
}

}  // namespace kivo::plugin
