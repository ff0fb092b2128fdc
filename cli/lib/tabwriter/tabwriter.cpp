/*
 * Holds text until Flush, which splits it into lines and cells, works out a width for every cell
 * and joins everything into one string for the destination. The lines are views into the held
 * text, so that text must stay unchanged until the output is built.
 */
#include "lib/tabwriter/tabwriter.h"

#include <algorithm>
#include <vector>

#include "lib/json/utf8.h"

namespace kivo::tabwriter {

namespace {

struct Line {
  std::vector<std::string_view> cells;  // the tab-terminated ones
  std::string_view rest;                // the text after the last tab
  bool line_feed = false;
};

// A text that ends in a line feed gives no extra empty line, and an unfinished last line is kept
// with line_feed false.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    Line line;
    const std::size_t end = text.find('\n');
    std::string_view body = text.substr(0, end);
    line.line_feed = end != std::string_view::npos;
    text.remove_prefix(line.line_feed ? end + 1 : text.size());
    for (std::size_t tab; (tab = body.find('\t')) != std::string_view::npos;) {
      line.cells.push_back(body.substr(0, tab));
      body.remove_prefix(tab + 1);
    }
    line.rest = body;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

errors::Error Writer::Write(std::string_view data) {
  held_.append(data);
  return {};
}

errors::Error Writer::Flush() {
  const std::vector<Line> lines = SplitLines(held_);
  // widths[i][c]: the width of column c in the block that line i belongs to.
  std::vector<std::vector<std::size_t>> widths(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) widths[i].resize(lines[i].cells.size());
  std::size_t columns = 0;
  for (const Line& l : lines) columns = std::max(columns, l.cells.size());
  for (std::size_t c = 0; c < columns; ++c) {
    // Finds the blocks of column c. For "a\tb\tc", "d\te", "f\tgggg\th" with padding 3, column 1
    // has two blocks, of widths 4 and 7, because the middle line has no cell there.
    for (std::size_t first = 0; first < lines.size();) {
      if (lines[first].cells.size() <= c) {
        ++first;
        continue;
      }
      std::size_t end = first;
      std::size_t widest = 0;
      for (; end < lines.size() && lines[end].cells.size() > c; ++end) {
        widest = std::max(widest, json::utf8::CountCodePoints(lines[end].cells[c]));
      }
      for (std::size_t i = first; i < end; ++i) widths[i][c] = widest + padding_;
      first = end;
    }
  }
  std::string out;
  out.reserve(held_.size() + lines.size() * padding_ * columns);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    for (std::size_t c = 0; c < l.cells.size(); ++c) {
      out += l.cells[c];
      // Never negative: the width is at least the cell's own count plus the padding.
      out.append(widths[i][c] - json::utf8::CountCodePoints(l.cells[c]), ' ');
    }
    out += l.rest;
    if (l.line_feed) out += '\n';
  }
  // Emptied before the destination is called, so text from a failed write is not sent again by a
  // later Flush.
  held_.clear();
  if (out.empty()) return {};
  return out_.Write(out);
}

}  // namespace kivo::tabwriter
