// An aligned-column writer with elastic tab stops. Text is buffered until
// Flush; each line is split at its tabs into cells, and the cell after the
// last tab ends the line unpadded. A column block is a run of consecutive
// lines that all have a tab-terminated cell in that column; every cell of a
// block is padded to the block's widest cell plus the padding. Widths are
// counted in characters, not bytes, so non-ASCII text lines up.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::base {

class TabWriter {
 public:
  // Cells are at least `min_width` characters wide including `padding`
  // characters of `pad_char`.
  TabWriter(std::ostream& out, std::size_t min_width, std::size_t padding, char pad_char);

  void Write(std::string_view text) { buffer_.append(text); }
  // Formats and writes everything written so far; a last line without a
  // line break is written without one.
  void Flush();

 private:
  struct Cell {
    std::string_view text;
    std::size_t width;  // in characters
  };
  using Line = std::vector<Cell>;

  void format(const std::vector<Line>& lines, std::size_t begin, std::size_t end,
              std::vector<std::size_t>& widths);
  void writeLines(const std::vector<Line>& lines, std::size_t begin, std::size_t end,
                  const std::vector<std::size_t>& widths);

  std::ostream& out_;
  std::size_t min_width_;
  std::size_t padding_;
  char pad_char_;
  std::string buffer_;
};

}  // namespace orvex::base
