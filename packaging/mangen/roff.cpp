/*
 * Turns plain help text into man page source. Paragraphs splits the text into lines, trims their
 * right ends and collects them in a group, which block lays out as filled or verbatim at the next
 * blank line or at the end of the text. Escaping comes last, line by line through Text. Until then
 * the lines are views into the caller's text, not copies.
 */
#include "roff.h"

#include <vector>

namespace kivo::mangen {

namespace {

std::string escaped(std::string_view text, bool quotes) {
  std::string out;
  for (char c : text) {
    // One pass over the input, so the backslashes added here are not escaped again.
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else if (c == '"' && quotes) out += "\\(dq";
    else out += c;
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

std::string block(const std::vector<std::string_view>& group) {
  bool verbatim = false;
  // One indented line keeps the whole group verbatim: "Usage:" followed by "  kivo x" is not
  // filled, and its common indentation is 0.
  for (std::string_view l : group) verbatim = verbatim || indented(l);
  if (!verbatim) {
    std::string out = ".PP\n";
    for (std::string_view l : group) out += Text(l) + "\n";
    return out;
  }
  // Kept as written: the common indentation goes, the page's own indentation replaces it.
  std::size_t common = std::string_view::npos;
  for (std::string_view l : group) common = std::min(common, l.find_first_not_of(" \t"));
  std::string out = ".PP\n.RS 4\n.nf\n";
  // Lines arrive trimmed and non-empty, so each has a non-blank character and common never exceeds
  // its length.
  for (std::string_view l : group) out += Text(l.substr(common)) + "\n";
  return out + ".fi\n.RE\n";
}

}  // namespace

std::string Text(std::string_view line) {
  std::string out = escaped(line, false);
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string Arg(std::string_view text) {
  std::string out = escaped(text, true);
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string Paragraphs(std::string_view text) {
  std::string out;
  std::vector<std::string_view> group;
  for (std::string_view raw : lines(text)) {
    std::string_view line = trimRight(raw);
    if (line.empty()) {
      if (!group.empty()) out += block(group);
      group.clear();
      continue;
    }
    group.push_back(line);
  }
  if (!group.empty()) out += block(group);
  return out;
}

}  // namespace kivo::mangen
