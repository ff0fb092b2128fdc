// The table writer: the output is the input with every tab-terminated cell padded with
// spaces to its column's width, where a column's width, over each run of adjacent lines
// that have a cell in it, is its widest cell (in code points) plus the padding; nothing
// else changes. Written in two pieces; a second flush writes nothing.
//
// Input: the padding byte, the split point byte, then the text.
#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "lib/json/utf8.h"
#include "lib/tabwriter/tabwriter.h"

namespace {

struct Line {
  std::vector<std::string> cells;  // tab-terminated
  std::string rest;
  bool feed = false;
};

std::vector<Line> Lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    Line l;
    std::string cell;
    for (; at < text.size() && text[at] != '\n'; ++at) {
      if (text[at] == '\t') {
        l.cells.push_back(cell);
        cell.clear();
      } else {
        cell += text[at];
      }
    }
    l.rest = cell;
    l.feed = at < text.size();
    if (l.feed) ++at;
    lines.push_back(l);
  }
  return lines;
}

// The width of column c on line i: found by looking up and down for the lines of its block.
std::size_t Width(const std::vector<Line>& lines, std::size_t i, std::size_t c, std::size_t padding) {
  std::size_t widest = 0;
  for (std::size_t k = i; k < lines.size() && lines[k].cells.size() > c; ++k) {
    widest = std::max(widest, kivo::json::utf8::CountCodePoints(lines[k].cells[c]));
  }
  for (std::size_t k = i; k-- > 0 && lines[k].cells.size() > c;) {
    widest = std::max(widest, kivo::json::utf8::CountCodePoints(lines[k].cells[c]));
  }
  return widest + padding;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t padding = data[0] % 8;
  const std::string_view text = AsText(data + 2, size - 2);
  const std::size_t split = std::min<std::size_t>(data[1], text.size());

  kivo::io::StringWriter out;
  kivo::tabwriter::Writer w(out, padding);
  FUZZ_CHECK(!w.Write(text.substr(0, split)) && !w.Write(text.substr(split)), "a write failed");
  FUZZ_CHECK(!w.Flush(), "the flush failed");
  const std::string got = out.str();
  FUZZ_CHECK(!w.Flush() && out.str() == got, "a second flush wrote again");

  const std::vector<Line> lines = Lines(text);
  std::string want;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t c = 0; c < lines[i].cells.size(); ++c) {
      const std::string& cell = lines[i].cells[c];
      want += cell;
      want.append(Width(lines, i, c, padding) - kivo::json::utf8::CountCodePoints(cell), ' ');
    }
    want += lines[i].rest;
    if (lines[i].feed) want += '\n';
  }
  FUZZ_CHECK(got == want, "the table is laid out wrongly:\n" + got + "\ninstead of\n" + want);
  FUZZ_CHECK(got.find('\t') == std::string::npos, "a tab survived");
  return 0;
}
