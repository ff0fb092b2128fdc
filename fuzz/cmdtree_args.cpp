// The command-line parser on a fixed tree: the same words always end the same way; a run
// only happens without error, with positional arguments taken in order from the words and
// within the command's rule, and with its required flag given; completion always ends
// with its directive line.
//
// Input: the words, separated by line feeds.
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "lib/cmdtree/cmdtree.h"

namespace {

using kivo::cmdtree::Args;
using kivo::cmdtree::Command;

// What one run left behind, held by value so that it outlives the Tree that produced it and two
// runs can be compared field by field.
struct Outcome {
  std::string ran;  // the path of the command that ran, or ""
  Args args;
  std::string error;  // "" when it succeeded
  std::string out, err;
  bool forced = false;  // "set" ran with --force given
};

// A command tree with its own output buffers, good for one run. The handlers capture this, so a
// Tree must stay where it was built: a moved or copied one would still record into the old object.
struct Tree {
  Command root{"app"};
  kivo::io::StringWriter out, err;
  Outcome outcome;

  Tree() {
    root.shortDesc = "fuzzed tree";
    root.SetOut(&out);
    root.SetErr(&err);
    (void)root.PersistentFlags().AddBool("verbose", "v", false, "talk");
    (void)root.PersistentFlags().AddString("config", "c", "", "config file");

    Command* get = Add(root, "get NAME", kivo::cmdtree::ExactArgs(1));
    get->aliases = {"g"};
    (void)get->Flags().AddString("output", "o", "text", "format");
    (void)get->Flags().AddInt("limit", "l", 10, "how many");
    (void)get->Flags().AddBool("all", "a", false, "everything");

    Command* set = Add(root, "set KEY [VALUE]", kivo::cmdtree::RangeArgs(1, 2));
    set->aliases = {"put"};
    (void)set->Flags().AddBool("force", "f", false, "overwrite");
    (void)set->MarkFlagRequired("force");

    // Both rules must hold, so the target later checks the count as well as each name.
    Command* color = Add(root, "color [NAME]", kivo::cmdtree::MatchAll({kivo::cmdtree::OnlyValidArgs(),
                                                                        kivo::cmdtree::MaximumNArgs(1)}));
    color->validArgs = {"red", "green", "blue"};
    color->deprecated = "use paint";

    Command* group = root.AddCommand(std::make_unique<Command>("group"));
    group->shortDesc = "a group";
    Command* leaf = Add(*group, "leaf", kivo::cmdtree::NoArgs());
    (void)leaf->Flags().AddInt("depth", "d", 0, "how deep");

    // This command accepts any number of arguments, so only the general checks on error and word
    // order apply to it.
    Command* raw = Add(root, "raw [ARGS...]", kivo::cmdtree::ArbitraryArgs());
    raw->disableFlagParsing = true;
  }

  Command* Add(Command& parent, std::string use, kivo::cmdtree::ArgsRule rule) {
    auto child = std::make_unique<Command>(std::move(use));
    child->shortDesc = "a command";
    child->args = std::move(rule);
    // The handler records instead of working. It returns no error, so error text after a run
    // cannot have come from here, and a path already recorded means a second handler was reached.
    child->runE = [this](Command& cmd, const Args& args) -> kivo::errors::Error {
      FUZZ_CHECK(outcome.ran.empty(), "two commands ran");
      outcome.ran = cmd.CommandPath();
      outcome.args = args;
      // Only this command declares the flag, so the lookup is made under its name alone.
      if (cmd.Name() == "set") outcome.forced = cmd.LookupFlag("force")->Changed();
      return {};
    };
    return parent.AddCommand(std::move(child));
  }

  // Call this once per Tree. Neither the buffers nor the recorded path are cleared, so a second
  // run that reached a handler would trip the check there.
  Outcome Run(const Args& words) {
    root.SetArgs(words);
    const kivo::errors::Error e = root.Execute();
    outcome.error = e ? kivo::errors::Text(e) : "";
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }
};

// Greedy match in one pass: for part {a, c} and whole {a, b, c}, at goes 1, 1, 2 and the result is
// true. A repeated word in part needs as many occurrences in whole, and an empty part matches.
bool Subsequence(const Args& part, const Args& whole) {
  std::size_t at = 0;
  for (const std::string& w : whole) {
    if (at < part.size() && part[at] == w) ++at;
  }
  return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Args words;
  std::string_view input = AsText(data, size);
  // An empty line in the middle gives an empty word, but a final line feed adds none: "a\n\nb\n"
  // becomes "a", "", "b".
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    words.emplace_back(input.substr(0, end));
    // Without the npos case, end + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  if (words.size() > 64) return 0;  // long lines only repeat what short ones reach

  const Outcome first = Tree().Run(words);
  const Outcome second = Tree().Run(words);
  FUZZ_CHECK(first.ran == second.ran && first.args == second.args && first.error == second.error &&
                 first.out == second.out && first.err == second.err,
             "the same words ended differently");

  const bool completing = !words.empty() && (words[0] == "__complete" || words[0] == "__completeNoDesc");
  if (completing && first.error.empty()) {
    const std::string& out = first.out;
    // Searching from the second-last character skips the closing line feed. For "get\n:4\n", size
    // 7, the search starts at 5 and finds 3, so the last line is ":4\n".
    const std::size_t start = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
    const std::string last = out.substr(start == std::string::npos ? 0 : start + 1);
    // The first non-digit after the colon must be the closing line feed, and the minimum of three
    // characters forces at least one digit between them.
    FUZZ_CHECK(last.size() >= 3 && last[0] == ':' && last.back() == '\n' &&
                   last.find_first_not_of("0123456789", 1) == last.size() - 1,
               "completion output does not end with its directive: " + out);
  }
  if (first.ran.empty()) return 0;

  FUZZ_CHECK(first.error.empty(), "a command ran and failed: " + first.error);
  // Equality would be too strict, because command names and flags are among the words but not
  // among the arguments.
  FUZZ_CHECK(Subsequence(first.args, words), "positional arguments that are not the words, in order");
  const std::size_t n = first.args.size();
  if (first.ran == "app get") FUZZ_CHECK(n == 1, "get ran with " + std::to_string(n) + " arguments");
  if (first.ran == "app set") {
    FUZZ_CHECK(n >= 1 && n <= 2, "set ran with " + std::to_string(n) + " arguments");
    FUZZ_CHECK(first.forced, "set ran without its required flag");
  }
  if (first.ran == "app color") {
    FUZZ_CHECK(n <= 1, "color ran with " + std::to_string(n) + " arguments");
    for (const std::string& a : first.args) {
      FUZZ_CHECK(a == "red" || a == "green" || a == "blue", "color ran with " + a);
    }
  }
  if (first.ran == "app group leaf") FUZZ_CHECK(n == 0, "leaf ran with arguments");
  return 0;
}
