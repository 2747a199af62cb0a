#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text forms that more than one reader and writer shows.
namespace kivo::text {

// The debug notation of a string in messages: double quotes, with '"', '\',
// \n, \r, \t and \0 escaped and other control characters as \u{1b}.
std::string debug_quote(std::string_view text);

// The shortest decimal form that reads back as the same finite double, with
// ".0" added when it would read as an integer ("24.0", "0.1", "1e+20").
// Infinities and NaN are the caller's: each format spells them its own way.
std::string shortest_float(double value);

// An unsigned 64-bit decimal: ASCII digits only, after at most one leading
// '+'. None when empty, a lone sign, holding any other character (white
// space included) or beyond the 64-bit range.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace kivo::text
