#pragma once

#include <string>
#include <string_view>

namespace kivo::text {

// Removes leading and trailing code points with the Unicode White_Space
// property. Invalid UTF-8 is left as it is.
std::string_view trim_white_space(std::string_view text);

bool is_white_space(char32_t code_point);

bool is_valid_utf8(std::string_view text);

// Lower-cases ASCII A-Z only; every other byte is kept.
std::string ascii_lower(std::string_view text);

}  // namespace kivo::text
