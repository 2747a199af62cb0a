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

// `text` safe to print on a terminal: control characters other than line
// feed and tab (C0, DEL and the C1 range U+0080-U+009F) are written as
// \r or \u{1b}, the form of `debug_quote`, so text from a file or a
// download cannot move the cursor, retitle the window or hide output.
// Everything else, invalid UTF-8 included, is kept byte for byte.
std::string escape_controls(std::string_view text);

// `escape_controls` that writes line feeds and tabs as \n and \t too: a name
// shown inside a message cannot start a line of its own.
std::string escape_in_line(std::string_view text);

// Whether `text` holds a control character: one of C0 (NUL, tab and the
// line breaks among them), DEL or the C1 range U+0080-U+009F.
bool has_control_character(std::string_view text);

// The shortest decimal form that reads back as the same finite double, with
// ".0" added when it would read as an integer ("24.0", "0.1", "1e+20").
// Infinities and NaN are the caller's: each format spells them its own way.
std::string shortest_float(double value);

// An unsigned 64-bit decimal: ASCII digits only, after at most one leading
// '+'. None when empty, a lone sign, holding any other character (white
// space included) or beyond the 64-bit range.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace kivo::text
