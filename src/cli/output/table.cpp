#include "cli/output/table.hpp"

#include "text/unicode.hpp"

namespace kivo::cli::output {

void append_left(std::string& line, std::string_view text, std::size_t width) {
  line.append(text);
  const std::size_t shown = text::code_point_count(text);
  if (shown < width) {
    line.append(width - shown, ' ');
  }
}

void append_right(std::string& line, std::string_view text, std::size_t width) {
  const std::size_t shown = text::code_point_count(text);
  if (shown < width) {
    line.append(width - shown, ' ');
  }
  line.append(text);
}

void append_row(std::string& text, std::span<const Column> columns, std::initializer_list<std::string_view> cells) {
  std::size_t index = 0;
  for (std::string_view cell : cells) {
    if (index < columns.size()) {
      const Column& column = columns[index];
      (column.align == Align::Left ? append_left : append_right)(text, cell, column.width);
      text += ' ';
    } else {
      text += cell;
    }
    ++index;
  }
  text += '\n';
}

}  // namespace kivo::cli::output
