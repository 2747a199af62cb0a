#pragma once

#include <string>
#include <string_view>

namespace kivo::platform::fs {

// Any text made into one file or folder name that every platform accepts:
// never empty, at most 200 bytes, cut on a character boundary, without the
// characters " * / : < > ? \ | or control characters, without trailing
// spaces or dots, and never a reserved device name such as CON or com1.txt.
std::string sanitize_path_segment(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not
// split a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace kivo::platform::fs
