#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Lexical forms of TOML that the writer and the error texts share.
namespace kivo::tomlio {

// A key made only of A-Z, a-z, 0-9, '_' and '-' (and not empty) needs no quotes.
bool is_bare_key(std::string_view key);

// The key as written: bare when it can be, else a basic string.
std::string format_key(std::string_view key);
// The same, appended to `out`.
void append_key(std::string& out, std::string_view key);

// A basic string: '"' and '\' escaped, control characters as \b \t \n \f \r or
// \uXXXX; everything else kept as it is.
std::string format_string(std::string_view text);
// The same, appended to `out`.
void append_string(std::string& out, std::string_view text);

// The shortest text that reads back as the same double, always in float form
// ("24.0", "0.1", "1e+20", "inf", "-inf", "nan").
std::string format_float(double number);

// The lines of a parsed document's text that hold a comment, whether alone
// or after a value; a '#' inside a string is no comment.
std::size_t count_comment_lines(std::string_view text);

}  // namespace kivo::tomlio
