#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// Text table columns, padded with spaces to a width counted in code points
// (not bytes, not display cells). A value wider than its column is kept
// whole and pushes the rest of the line right.
namespace kivo::cli::output {

// What a column shows for a missing value: U+2014, one code point wide.
inline constexpr std::string_view k_em_dash = "\xE2\x80\x94";

// `text` as one line of a table: each run of line breaks inside it (CR, LF)
// shows as one space; those at either end go.
std::string one_line(std::string_view text);

// `text`, then spaces up to `width`.
void append_left(std::string& line, std::string_view text, std::size_t width);

// Spaces up to `width`, then `text`.
void append_right(std::string& line, std::string_view text, std::size_t width);

enum class Align : std::uint8_t { Left, Right };

struct Column {
  std::size_t width = 0;
  Align align = Align::Left;
};

// One line of a table: each cell padded to its column and followed by one
// space, then the one cell more than there are columns, unpadded, and a
// line break. An empty last cell keeps the trailing space before it. Cells
// are shown through `one_line`.
void append_row(std::string& text, std::span<const Column> columns, std::initializer_list<std::string_view> cells);

}  // namespace kivo::cli::output
