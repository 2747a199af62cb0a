#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::text {

// Removes leading and trailing code points with the Unicode White_Space
// property. Invalid UTF-8 is left as it is.
std::string_view trim_white_space(std::string_view text);

// The same at the end only.
std::string_view trim_white_space_end(std::string_view text);

// Every run of White_Space code points (line breaks included) as one space,
// none at either end.
std::string collapse_white_space(std::string_view text);

bool is_white_space(char32_t code_point);

bool is_valid_utf8(std::string_view text);

// The code point of the well-formed UTF-8 sequence at `pos` and its length
// in bytes; 0 when the sequence there is ill-formed or cut short.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point);

// The byte offset of the first ill-formed UTF-8 sequence; none when the
// whole text is well formed.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// U+FDD0..U+FDEF and the last two code points of every plane.
bool is_noncharacter(char32_t code_point);

// `text` with U+FFFD in place of each noncharacter; ill-formed bytes kept.
std::string replace_noncharacters(std::string_view text);

// The first noncharacter of `text`; ill-formed bytes are stepped over.
std::optional<char32_t> first_noncharacter(std::string_view text);

// The parts of `text` between runs of Unicode white space, none empty.
// Ill-formed UTF-8 counts as part of a word.
std::vector<std::string_view> split_white_space(std::string_view text);

// The number of code points of UTF-8 text; each byte that starts no whole
// sequence counts as one.
std::size_t code_point_count(std::string_view text);

// Lower-cases ASCII A-Z only; every other byte is kept.
std::string ascii_lower(std::string_view text);

// Full Unicode lower-casing in the root locale, final sigma included
// ("ΣΑΣ" gives "σας", "İ" gives "i̇"). Ill-formed UTF-8 is kept as it is.
std::string unicode_lower(std::string_view text);

// The text with each ill-formed UTF-8 sequence replaced by U+FFFD, one for
// every maximal ill-formed part.
std::string utf8_lossy(std::string_view text);

}  // namespace kivo::text
