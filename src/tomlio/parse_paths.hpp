#pragma once

#include <optional>
#include <string_view>

#include "tomlio/error.hpp"
#include "tomlio/value.hpp"

// The two readers behind `parse`, apart so that the tests can hold one
// against the other. Nothing outside this module includes it.
namespace kivo::tomlio::detail {

// The document of a text written in the plain part of TOML that kivo writes
// itself (and most hand-written files keep to), exactly as `parse_library`
// gives it, positions and inline flags included; none for any other text,
// and for every text the library refuses.
std::optional<Value> parse_plain(std::string_view text);

// The document as toml++ reads it, or its error.
TomlResult<Value> parse_library(std::string_view text);

}  // namespace kivo::tomlio::detail
