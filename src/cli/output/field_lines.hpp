#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The "label: value" lines of the `show` views of installed items.
namespace kivo::cli::output {

// "{label}:" padded with spaces to `width` bytes (at least one space), then
// `value` and a line break.
std::string field_line(std::string_view label, std::string_view value, std::size_t width);

// "{label}:", `gap` spaces, then `values` joined by ", " ("(none)" when
// empty) and a line break.
std::string list_field_line(std::string_view label, const std::vector<std::string>& values, std::size_t gap);

}  // namespace kivo::cli::output
