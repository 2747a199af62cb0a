#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text table columns, padded with spaces to a width counted in code points
// (not bytes, not display cells). A value wider than its column is kept
// whole and pushes the rest of the line right.
namespace kivo::cli::output {

// What a column shows for a missing value: U+2014, one code point wide.
inline constexpr std::string_view k_em_dash = "\xE2\x80\x94";

// `text`, then spaces up to `width`.
void append_left(std::string& line, std::string_view text, std::size_t width);

// Spaces up to `width`, then `text`.
void append_right(std::string& line, std::string_view text, std::size_t width);

}  // namespace kivo::cli::output
