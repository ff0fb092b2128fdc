/*
 * Builds a manual page in two steps: a depth-first walk of the command tree writes one roff
 * section per command, then the finished pieces replace the tokens of a frame text. The text
 * helpers share no state, and an empty result from them means nothing to show, so the heading is
 * dropped too. InitDefaults must run on a command before its flags and children are read, which
 * both Page and section see to.
 */
#include "page.h"

#include <algorithm>
#include <vector>

#include "lib/cmdtree/complete.h"
#include "lib/cmdtree/help.h"
#include "roff.h"

namespace kivo::mangen {

namespace {

// The search goes on behind the inserted value, so the loop ends even when a value contains its
// own token. The token must not be empty.
std::string replaceAll(std::string text, std::string_view token, std::string_view value) {
  for (std::size_t at = 0; (at = text.find(token, at)) != std::string::npos; at += value.size()) {
    text.replace(at, token.size(), value);
  }
  return text;
}

std::string trim(std::string_view s) {
  std::size_t start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  std::size_t end = s.find_last_not_of(' ');
  return std::string(s.substr(start, end - start + 1));
}

// "-o, --output string" from help's flag line: names in bold, the value's name in italics.
std::string flagTag(std::string_view left) {
  std::string out;
  std::size_t pos = 0;
  while (pos < left.size()) {
    // Splits at a comma or a blank, not at the pair: in "-o, --output string" the blank after the
    // comma ends an empty word, which adds no font codes, and both separators are copied outside
    // the fonts.
    std::size_t end = left.find_first_of(", ", pos);
    std::string_view word = left.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!word.empty()) out += (word[0] == '-' ? "\\fB" : "\\fI") + Text(word) + "\\fR";
    if (end == std::string_view::npos) break;
    out += left[end];
    pos = end + 1;
  }
  return out;
}

// One flag as help shows it (nothing for a hidden or deprecated flag): a tagged paragraph.
std::string flagItem(cmdtree::Flag* flag) {
  std::string text = cmdtree::detail::FlagUsages({flag});
  if (text.empty()) return {};
  // Help puts three blanks between the names and the usage, and indents the usage's
  // further lines under its first.
  std::size_t start = text.find('-');
  // Searched from the first dash, since the indent before it can hold three blanks as well. The
  // gap must exist: substr at npos throws.
  std::size_t gap = text.find("   ", start);
  std::string out = ".TP\n" + flagTag(text.substr(start, gap - start)) + "\n";
  std::string_view usage = std::string_view(text).substr(gap);
  bool first = true;
  while (!usage.empty()) {
    std::size_t end = usage.find('\n');
    std::string line = trim(usage.substr(0, end));
    // The .br keeps a further usage line from being filled into the one before it.
    if (!line.empty()) out += (first ? "" : ".br\n") + Text(line) + "\n";
    first = false;
    if (end == std::string_view::npos) break;
    usage.remove_prefix(end + 1);
  }
  return out;
}

std::string flagList(const std::vector<cmdtree::Flag*>& flags, bool withHelp) {
  std::string out;
  for (cmdtree::Flag* f : flags) {
    if (!withHelp && f->Name() == "help") continue;
    out += flagItem(f);
  }
  return out;
}

bool documented(const cmdtree::Command& c) {
  return c.Name() != cmdtree::detail::kCompleteCommand && c.Name() != cmdtree::detail::kCompleteNoDescCommand;
}

std::vector<cmdtree::Command*> byName(const cmdtree::Command& cmd) {
  std::vector<cmdtree::Command*> out;
  for (cmdtree::Command* c : cmd.Commands())
    if (documented(*c)) out.push_back(c);
  std::stable_sort(out.begin(), out.end(),
                   [](cmdtree::Command* a, cmdtree::Command* b) { return a->Name() < b->Name(); });
  return out;
}

std::string section(cmdtree::Command& cmd) {
  cmd.InitDefaults();
  // A runnable command is titled by its use line ("t zeta get [url] [flags]"), a mere group by its
  // path ("t zeta [command]").
  std::string title = cmd.Runnable() ? cmd.UseLine() : cmd.CommandPath() + " [command]";
  std::string out = ".SS \"" + Arg(title) + "\"\n";
  out += Paragraphs(cmd.longDesc.empty() ? cmd.shortDesc : cmd.longDesc);
  if (!cmd.aliases.empty()) {
    std::string names;
    for (const auto& a : cmd.aliases) names += (names.empty() ? "" : ", ") + ("\\fB" + Text(a) + "\\fR");
    out += ".PP\nAliases: " + names + ".\n";
  }
  if (cmd.hidden) out += ".PP\nNot listed by \\fBhelp\\fR.\n";
  if (!cmd.deprecated.empty()) out += ".PP\nDeprecated: " + Text(cmd.deprecated) + "\n";
  if (!cmd.validArgs.empty()) {
    std::string names;
    for (const auto& a : cmd.validArgs) names += (names.empty() ? "" : ", ") + ("\\fI" + Text(a) + "\\fR");
    out += ".PP\nArguments: " + names + ".\n";
  }
  if (!cmd.example.empty()) out += ".PP\nExamples:\n" + Paragraphs(cmd.example);
  std::vector<cmdtree::Command*> children = byName(cmd);
  if (!children.empty()) {
    std::string names;
    for (cmdtree::Command* c : children) names += (names.empty() ? "" : ", ") + ("\\fB" + Text(c->Name()) + "\\fR");
    out += ".PP\nCommands: " + names + ".\n";
  }
  std::string flags = flagList(cmd.LocalFlags(), false);
  if (!flags.empty()) out += ".PP\nFlags:\n.RS 4\n" + flags + ".RE\n";
  // Children follow the command's own text, so a whole subtree is written before the next sibling.
  for (cmdtree::Command* c : children) out += section(*c);
  return out;
}

}  // namespace

std::string Page(cmdtree::Command& root, std::string_view frame, std::string_view version) {
  root.InitDefaults();
  std::string commands;
  for (cmdtree::Command* c : byName(root)) commands += section(*c);
  // Each pass also scans what earlier passes put in. The commands go in last, so tokens in their
  // help texts stay as written.
  std::string page = replaceAll(std::string(frame), "@VERSION@", Text(version));
  page = replaceAll(std::move(page), "@SUMMARY@", Text(root.shortDesc));
  // The token includes its line end because the list ends its own lines; an empty list then leaves
  // no blank line.
  page = replaceAll(std::move(page), "@OPTIONS@\n", flagList(root.LocalFlags(), true));
  return replaceAll(std::move(page), "@COMMANDS@\n", commands);
}

}  // namespace kivo::mangen
