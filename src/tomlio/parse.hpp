#pragma once

#include <cstddef>
#include <string_view>

#include "tomlio/error.hpp"
#include "tomlio/value.hpp"

namespace kivo::tomlio {

// Tables and arrays nested deeper than this below the root table are
// refused, as are dotted keys and table headers of more segments.
inline constexpr std::size_t k_max_depth = 64;

// Parses a whole TOML document into a root table whose tables list their
// entries in document order (the order in which each key first appears), with
// the position of every key and value. A syntax error, a repeated key, a
// redefined table and nesting deeper than `k_max_depth` ("nesting deeper
// than 64 levels") are refused with the parser's message and position.
TomlResult<Value> parse(std::string_view text);

}  // namespace kivo::tomlio
