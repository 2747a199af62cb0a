/*
 * Builds text tables row by row in a string that the caller owns. Each cell is flattened if it
 * holds line breaks, padded to its column and appended; earlier content is kept, so successive
 * calls stack up rows.
 */
#include "cli/output/table.hpp"

#include "text/unicode.hpp"

namespace kivo::cli::output {

std::string one_line(std::string_view text) {
  auto is_break = [](char c) { return c == '\n' || c == '\r'; };
  while (!text.empty() && is_break(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_break(text.back())) {
    text.remove_suffix(1);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_break(text[i])) {
      out += text[i];
      continue;
    }
    // Moves to the last break of the run, so "a\r\n\nb" becomes "a b".
    while (i + 1 < text.size() && is_break(text[i + 1])) {
      ++i;
    }
    out += ' ';
  }
  return out;
}

void append_left(std::string& line, std::string_view text, std::size_t width) {
  line.append(text);
  const std::size_t shown = text::code_point_count(text);
  // The check also keeps the unsigned subtraction from wrapping when the text is wider than the
  // column.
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
  for (std::string_view given : cells) {
    const bool breaks = given.find_first_of("\r\n") != std::string_view::npos;
    // `cell` may view `flat`, which must therefore live until the cell is appended.
    const std::string flat = breaks ? one_line(given) : std::string();
    const std::string_view cell = breaks ? std::string_view(flat) : given;
    // With one column of width 4, the cells "ab" and "x" give "ab", three spaces and "x".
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
