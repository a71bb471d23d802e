#include "base/tabwriter.h"

#include <algorithm>

#include "base/utf8.h"

namespace orvex::base {

TabWriter::TabWriter(std::ostream& out, std::size_t min_width, std::size_t padding, char pad_char)
    : out_(out), min_width_(min_width), padding_(padding), pad_char_(pad_char) {}

void TabWriter::Flush() {
  std::vector<Line> lines;
  std::string_view rest = buffer_;
  while (true) {
    std::size_t newline = rest.find('\n');
    bool last = newline == std::string_view::npos;
    std::string_view text = last ? rest : rest.substr(0, newline);
    Line line;
    while (true) {
      std::size_t tab = text.find('\t');
      std::string_view cell = text.substr(0, tab);
      // A line still open at the flush has no cell after a trailing tab.
      if (tab != std::string_view::npos || !last || !cell.empty()) {
        line.push_back({cell, RuneCount(cell)});
      }
      if (tab == std::string_view::npos) break;
      text.remove_prefix(tab + 1);
    }
    lines.push_back(std::move(line));
    if (last) break;
    rest.remove_prefix(newline + 1);
  }
  std::vector<std::size_t> widths;
  format(lines, 0, lines.size(), widths);
  out_.flush();
  buffer_.clear();
}

// Lays out lines [begin, end), whose first widths.size() columns are already
// sized, by finding the blocks of the next column and recursing into each.
void TabWriter::format(const std::vector<Line>& lines, std::size_t begin, std::size_t end,
                       std::vector<std::size_t>& widths) {
  const std::size_t column = widths.size();
  // Whether the line has a tab-terminated cell in this column.
  const auto inColumn = [&](std::size_t i) { return lines[i].size() > column + 1; };
  std::size_t i = begin;
  while (i < end) {
    if (!inColumn(i)) {
      ++i;
      continue;
    }
    writeLines(lines, begin, i, widths);
    std::size_t width = min_width_;
    std::size_t block_end = i;
    for (; block_end < end && inColumn(block_end); ++block_end) {
      width = std::max(width, lines[block_end][column].width + padding_);
    }
    widths.push_back(width);
    format(lines, i, block_end, widths);
    widths.pop_back();
    begin = i = block_end;
  }
  writeLines(lines, begin, end, widths);
}

void TabWriter::writeLines(const std::vector<Line>& lines, std::size_t begin, std::size_t end,
                           const std::vector<std::size_t>& widths) {
  for (std::size_t i = begin; i < end; ++i) {
    const Line& line = lines[i];
    for (std::size_t j = 0; j < line.size(); ++j) {
      out_ << line[j].text;
      if (j < widths.size() && widths[j] > line[j].width) {
        out_ << std::string(widths[j] - line[j].width, pad_char_);
      }
    }
    if (i + 1 < lines.size()) out_ << '\n';
  }
}

}  // namespace orvex::base
