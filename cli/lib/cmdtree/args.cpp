// Positional-argument rules.
#include <algorithm>

#include "cmdtree.h"
#include "quote.h"

namespace kivo::cmdtree {

namespace {

std::string n(std::size_t v) { return std::to_string(v); }
std::string n(int v) { return std::to_string(v); }

// A valid argument may carry a description after a tab; only the value counts.
std::string_view valueOf(std::string_view candidate) {
  // Without a tab, find returns npos and the whole text is kept; "zsh\tZ shell" yields "zsh".
  return candidate.substr(0, candidate.find('\t'));
}

}  // namespace

ArgsRule NoArgs() {
  return [](Command& cmd, const Args& args) -> Error {
    if (args.empty()) return {};
    // Just the first word is reported, so "x y" given to "kivo get" complains about "x".
    return errors::New("unknown command " + Quote(args[0]) + " for " + Quote(cmd.CommandPath()));
  };
}

ArgsRule ArbitraryArgs() {
  return [](Command&, const Args&) -> Error { return {}; };
}

ArgsRule ExactArgs(int want) {
  return [want](Command&, const Args& args) -> Error {
    // A negative want becomes a huge unsigned number here, so no real argument list would match
    // it.
    if (args.size() == static_cast<std::size_t>(want)) return {};
    return errors::New("accepts " + n(want) + " arg(s), received " + n(args.size()));
  };
}

ArgsRule MaximumNArgs(int max) {
  return [max](Command&, const Args& args) -> Error {
    // Clamped before the cast, since -1 would otherwise turn into a huge limit and accept
    // everything; a negative maximum therefore acts as 0.
    if (args.size() <= static_cast<std::size_t>(std::max(max, 0))) return {};
    return errors::New("accepts at most " + n(max) + " arg(s), received " + n(args.size()));
  };
}

ArgsRule MinimumNArgs(int min) {
  return [min](Command&, const Args& args) -> Error {
    // The comparison is signed so that a negative minimum accepts an empty list.
    if (static_cast<long long>(args.size()) >= min) return {};
    return errors::New("requires at least " + n(min) + " arg(s), only received " + n(args.size()));
  };
}

ArgsRule RangeArgs(int min, int max) {
  return [min, max](Command&, const Args& args) -> Error {
    // Signed for the same reason as in MinimumNArgs. Both bounds are inclusive, and a min above
    // max refuses every count.
    auto count = static_cast<long long>(args.size());
    if (count >= min && count <= max) return {};
    return errors::New("accepts between " + n(min) + " and " + n(max) + " arg(s), received " +
                       n(args.size()));
  };
}

ArgsRule OnlyValidArgs() {
  return [](Command& cmd, const Args& args) -> Error {
    // The list is read when the rule runs, so it may be filled after the rule is assigned; an
    // empty list means no restriction.
    if (cmd.validArgs.empty()) return {};
    for (const auto& arg : args) {
      bool known = std::any_of(cmd.validArgs.begin(), cmd.validArgs.end(),
                               [&](const std::string& v) { return valueOf(v) == arg; });
      if (!known)
        return errors::New("invalid argument " + Quote(arg) + " for " + Quote(cmd.CommandPath()));
    }
    return {};
  };
}

ArgsRule MatchAll(std::vector<ArgsRule> rules) {
  return [rules = std::move(rules)](Command& cmd, const Args& args) -> Error {
    for (const auto& rule : rules) {
      // Calling an empty std::function throws, so unset entries are passed over.
      if (!rule) continue;
      // The first failure ends the check, so the order of the rules decides which message the user
      // sees.
      if (Error err = rule(cmd, args)) return err;
    }
    return {};
  };
}

}  // namespace kivo::cmdtree
