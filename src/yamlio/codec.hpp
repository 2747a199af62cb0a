#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "yamlio/value.hpp"

namespace kivo::yamlio {

// A refusal of the reader or the writer, with its own message (for the
// reader: "line L, column C: what", counted from 1 within the YAML text).
struct Error {
  std::string message;
  // Where the reader stopped, counted from 1 within the YAML text, and the
  // message without that place; line 0 when the reader names no place.
  std::size_t line = 0;
  std::size_t column = 0;
  std::string what = {};
};

// Collections nested deeper than this are refused.
inline constexpr std::size_t k_max_depth = 64;
// The number of nodes that aliases may copy, over the whole document.
inline constexpr std::size_t k_alias_node_budget = 10000;
// The bytes of scalar text that aliases may copy, over the whole document.
inline constexpr std::size_t k_alias_byte_budget = std::size_t{4} << 20;

// Reads one YAML document. Text without a document (empty, or only comments)
// is null. Refused as `Error`: text that is not UTF-8 or holds a NUL byte, a
// syntax error, a second document, a mapping with two equal keys, nesting
// deeper than `k_max_depth`, an alias to a node that encloses it, aliases
// that would copy more than `k_alias_node_budget` nodes or
// `k_alias_byte_budget` bytes, an escape of no Unicode scalar value, and a
// scalar holding a Unicode noncharacter (U+FFFF, U+FDD0, ...).
// Mappings keep their key order; a scalar key tagged "!!str" is read as the
// same key untagged. Time and memory grow linearly with the text.
Result<Value, Error> parse(std::string_view text);

// Writes a value as a block-style YAML document without a "---" line and
// without a final line break. A string is quoted whenever it would not read
// back as the same string, so "123", "true" and "null" stay strings. Every
// value `parse` yields is written; a value whose text would not read back
// equal (a key tagged "!!str" around a number, say, or a string holding a
// noncharacter that needs quotes) is refused.
Result<std::string, Error> render(const Value& value);

// The value with U+FFFD in place of each noncharacter of its strings (keys
// and tagged strings too), which `render` then takes.
Value without_noncharacters(const Value& value);

}  // namespace kivo::yamlio
