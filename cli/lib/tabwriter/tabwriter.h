// A table writer with elastic tabstops: text is held until Flush, then written with the
// tab-terminated cells of each column padded to a common width.
//
// In every line, each piece of text followed by a tab is a cell of the next column; the
// text after the last tab is written as it is. For each column, a run of consecutive lines
// that all have a cell in it forms a block, and within a block the column is as wide as its
// widest cell plus the padding. Widths count code points (an invalid UTF-8 byte counts as
// one). Cells are left-aligned and padded with spaces; empty cells are padded too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/io/io.h"

namespace kivo::tabwriter {

class Writer : public io::Writer {
 public:
  explicit Writer(io::Writer& out, std::size_t padding = 3) : out_(out), padding_(padding) {}

  // Holds the text; it reaches the destination on Flush.
  errors::Error Write(std::string_view data) override;

  // Lays out everything held (a last line without a line feed included), writes it to the
  // destination in one piece and starts afresh; returns the destination's error.
  errors::Error Flush();

 private:
  io::Writer& out_;
  std::size_t padding_;
  std::string held_;
};

}  // namespace kivo::tabwriter
