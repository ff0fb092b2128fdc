// "Did you mean this?" suggestions for mistyped command names.
#include <algorithm>
#include <cctype>

#include "cmdtree.h"

namespace kivo::cmdtree {

namespace {

// Finds the children of a command that a mistyped name may have meant, ignoring letter case. A
// child is offered when its name is at most two edits away or begins with the typed text, or when
// its suggestFor list holds the word. Results keep the order of the children, without duplicates.
constexpr std::size_t kMaxDistance = 2;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Levenshtein distance over bytes.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // A single row serves for the whole table, so the upper-left value must be saved before it is
    // overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  const std::string word = lower(typed);
  auto add = [&](const std::string& name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  for (const auto& child : children_) {
    // The built-in help command is worth suggesting even though help lists skip it.
    bool offered = child->IsAvailableCommand() || (child.get() == helpCommand_ && !child->hidden);
    if (!offered) continue;
    const std::string name = lower(child->Name());
    // "verison" is two edits from "version". An empty word is a prefix of every name, hence the
    // check.
    if (editDistance(word, name) <= kMaxDistance || (!word.empty() && name.rfind(word, 0) == 0))
      add(child->Name());
    for (const auto& s : child->suggestFor)
      if (lower(s) == word) add(child->Name());
  }
  return out;
}

}  // namespace kivo::cmdtree
