#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "tomlio/error.hpp"
#include "tomlio/value.hpp"

namespace kivo::tomlio {

// Parses a whole TOML document into a root table whose tables list their
// entries in document order (the order in which each key first appears), with
// the position of every key and value. A syntax error, a repeated key and a
// redefined table are refused with the parser's message and position.
TomlResult<Value> parse(std::string_view text);

// A file read as UTF-8 text, or the system error that kept it from being read.
struct TextFile {
  std::string text;
  std::error_code error;
};

// Reads the whole file. A missing file is `std::errc::no_such_file_or_directory`,
// a directory `std::errc::is_a_directory`, and bytes that are not UTF-8
// `std::errc::illegal_byte_sequence`: callers report all of these as I/O
// errors, never as parse errors.
TextFile read_utf8_file(const std::filesystem::path& path);

}  // namespace kivo::tomlio
